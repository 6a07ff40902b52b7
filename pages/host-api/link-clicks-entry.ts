// The script the host adds to every page: installs the link-click handling once per page.
import { installLinkClicks } from './link-clicks';
import { openUrl } from './opener';

const installed = '__tidewispLinkClicks';
const globals = globalThis as unknown as Record<string, unknown>;
if (!globals[installed]) {
  globals[installed] = true;
  installLinkClicks(globalThis, openUrl);
}
