// Link clicks that would leave the application go to the desktop's default handler instead.
//
// The host adds this to every page (built into "/shell/link-clicks.js", see link-clicks-build.ts):
// a primary-button click without Meta or Alt, on a link that targets a new window or with Ctrl
// or Shift held, whose scheme is http, https, mailto or tel, is handed to the URL opener and the
// page does not navigate. Other buttons, Meta or Alt, and clicks the page already handled
// (defaultPrevented) are left alone.

export const OPENED_SCHEMES: readonly string[] = ['http:', 'https:', 'mailto:', 'tel:'];

type Link = HTMLAnchorElement | HTMLAreaElement;

function isLink(node: unknown): node is Link {
  const el = node as Element | null;
  if (!el || typeof el !== 'object' || el.nodeType !== 1) return false;
  const tag = el.localName;
  return (tag === 'a' || tag === 'area') && el.hasAttribute('href');
}

/** The link a click landed on (inside shadow trees too), or null. */
function linkOf(event: Event): Link | null {
  for (const node of event.composedPath()) if (isLink(node)) return node;
  return null;
}

/** True when following the link would open another window or tab. */
function opensNewWindow(link: Link): boolean {
  const target = (link.getAttribute('target') ?? link.ownerDocument?.querySelector('base[target]')?.getAttribute('target') ?? '')
    .trim()
    .toLowerCase();
  return target !== '' && target !== '_self' && target !== '_parent' && target !== '_top';
}

/** The URL a click should hand to the opener, or null when the page keeps the click. */
export function linkToOpen(event: MouseEvent): string | null {
  if (event.type !== 'click' || event.defaultPrevented) return null;
  if (event.button !== 0 || event.metaKey || event.altKey) return null;
  const link = linkOf(event);
  if (!link) return null;
  if (!opensNewWindow(link) && !event.ctrlKey && !event.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(link.href);
  } catch {
    return null;
  }
  return OPENED_SCHEMES.includes(url.protocol) ? url.href : null;
}

/**
 * Takes over qualifying link clicks on `target` (the page's window). The listener runs in the
 * bubbling phase so the page's own handlers come first and may keep a click by preventing it.
 * Returns a function that removes it.
 */
export function installLinkClicks(target: EventTarget, open: (url: string) => Promise<unknown> | unknown): () => void {
  const onClick = (event: Event) => {
    const url = linkToOpen(event as MouseEvent);
    if (url === null) return;
    event.preventDefault();
    Promise.resolve()
      .then(() => open(url))
      .catch((err) => console.error('[shell] opening a link failed:', err));
  };
  target.addEventListener('click', onClick);
  return () => target.removeEventListener('click', onClick);
}
