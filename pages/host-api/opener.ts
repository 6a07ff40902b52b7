import { call } from './bridge';

/**
 * Opens a URL (mailto:, tel:, http://, https://) in the desktop's default handler. Resolves once
 * the handler was started; fails with "URL not allowed by the URL opener: ..." for other URLs,
 * or "could not open the <scheme>: link: ..." when the desktop has no handler for it.
 */
export function openUrl(url: string): Promise<void> {
  return call('facility', 'opener.open_url', { url });
}
