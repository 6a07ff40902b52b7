// Link clicks that would leave the application go to the desktop's default handler instead.
//
// The host adds this to every page (built into "/host-api/link-clicks.js", see link-clicks-build.ts):
// a primary-button click without Meta or Alt, on a link that targets a new window or with Ctrl
// or Shift held, whose scheme is http, https, mailto or tel, is handed to the URL opener and the
// page does not navigate. Other buttons, Meta or Alt, and clicks the page already handled
// (defaultPrevented) are left alone.
//
// A link that targets a new window with any other scheme (file:, data:, javascript:, ...) is
// stopped here, whatever the button or keys: the engine never sees it. Left to the engine, a
// target=_blank link to file: ends the web process that both pages share.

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
  const target = (
    link.getAttribute('target') ??
    link.ownerDocument?.querySelector('base[target]')?.getAttribute('target') ??
    ''
  )
    .trim()
    .toLowerCase();
  return target !== '' && target !== '_self' && target !== '_parent' && target !== '_top';
}

/** What the link-click handling does with a click: hand a URL to the opener, or stop the click. */
export type LinkClick = { open: string } | { stop: string };

/** What to do with a click, or null when the page keeps it. */
export function linkClick(event: MouseEvent): LinkClick | null {
  if ((event.type !== 'click' && event.type !== 'auxclick') || event.defaultPrevented) return null;
  const link = linkOf(event);
  if (!link) return null;
  let url: URL | null = null;
  try {
    url = new URL(link.href);
  } catch {
    url = null;
  }
  const opened = url !== null && OPENED_SCHEMES.includes(url.protocol);
  // Nothing but the four schemes ever reaches a new window.
  if (!opened && opensNewWindow(link)) return { stop: link.getAttribute('href') ?? '' };
  if (event.type !== 'click' || event.button !== 0 || event.metaKey || event.altKey) return null;
  if (!opensNewWindow(link) && !event.ctrlKey && !event.shiftKey) return null;
  return opened && url ? { open: url.href } : null;
}

/** The URL a click should hand to the opener, or null when the page keeps the click. */
export function linkToOpen(event: MouseEvent): string | null {
  const decision = linkClick(event);
  return decision && 'open' in decision ? decision.open : null;
}

/**
 * Takes over qualifying link clicks on `target` (the page's window). The listener runs in the
 * bubbling phase so the page's own handlers come first and may keep a click by preventing it.
 * Returns a function that removes it.
 */
export function installLinkClicks(target: EventTarget, open: (url: string) => Promise<unknown> | unknown): () => void {
  const onClick = (event: Event) => {
    const decision = linkClick(event as MouseEvent);
    if (decision === null) return;
    event.preventDefault();
    if ('stop' in decision) {
      console.warn(
        '[host-api] a link of a scheme that is not opened, in a new window, was stopped:',
        decision.stop.slice(0, 200),
      );
      return;
    }
    Promise.resolve()
      .then(() => open(decision.open))
      .catch((err) => console.error('[host-api] opening a link failed:', err));
  };
  target.addEventListener('click', onClick);
  target.addEventListener('auxclick', onClick);
  return () => {
    target.removeEventListener('click', onClick);
    target.removeEventListener('auxclick', onClick);
  };
}
