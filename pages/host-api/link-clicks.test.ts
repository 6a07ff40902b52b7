import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installLinkClicks, linkToOpen } from './link-clicks';

const g = globalThis as any;
// The test DOM must not follow links over the network itself.
Object.assign(g.happyDOM.settings.navigation, {
  disableMainFrameNavigation: true,
  disableChildFrameNavigation: true,
  disableChildPageNavigation: true,
});

function link(attrs: Record<string, string>, text = 'go'): HTMLAnchorElement {
  const a = document.createElement('a');
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
  a.textContent = text;
  document.body.append(a);
  return a;
}

// Whether the click was taken over, read by a listener that runs after the link-click handling;
// it then stops the test DOM from following the link itself.
let takenOver: boolean | null = null;
function observe(e: Event) {
  takenOver = e.defaultPrevented;
  e.preventDefault();
}
function observeClicks(): void {
  window.removeEventListener('click', observe);
  window.addEventListener('click', observe);
}

function click(target: Element, init: MouseEventInit = {}): { defaultPrevented: boolean | null } {
  takenOver = null;
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
  target.dispatchEvent(event);
  return { defaultPrevented: takenOver };
}

describe('link clicks', () => {
  let opened: string[];
  let uninstall: () => void;

  beforeEach(() => {
    document.body.innerHTML = '';
    document.head.innerHTML = '';
    opened = [];
    uninstall = installLinkClicks(window, (url) => {
      opened.push(url);
    });
    observeClicks();
  });
  afterEach(() => uninstall());

  it.each([
    [
      'target _blank, plain click',
      { href: 'https://claude.ai/download', target: '_blank' },
      {},
      'https://claude.ai/download',
    ],
    ['named target opens a window', { href: 'https://ollama.com/', target: 'help' }, {}, 'https://ollama.com/'],
    ['Ctrl on a plain link', { href: 'http://example.com/a b' }, { ctrlKey: true }, 'http://example.com/a%20b'],
    ['Shift on a plain link', { href: 'https://example.com/' }, { shiftKey: true }, 'https://example.com/'],
    ['mailto in a new window', { href: 'mailto:help@example.com', target: '_blank' }, {}, 'mailto:help@example.com'],
    ['tel with Ctrl', { href: 'tel:+8613800000000' }, { ctrlKey: true }, 'tel:+8613800000000'],
    ['upper-case target', { href: 'https://example.com/', target: '_BLANK' }, {}, 'https://example.com/'],
  ])('hands over: %s', async (_label, attrs, init, url) => {
    const event = click(link(attrs), init);
    expect(event.defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(opened).toEqual([url]);
  });

  it.each([
    ['plain link, no modifier', { href: 'https://example.com/' }, {}],
    ['target _self', { href: 'https://example.com/', target: '_self' }, {}],
    ['target _top', { href: 'https://example.com/', target: '_top' }, {}],
    ['middle button', { href: 'https://example.com/', target: '_blank' }, { button: 1 }],
    ['right button', { href: 'https://example.com/', target: '_blank' }, { button: 2 }],
    ['Meta held', { href: 'https://example.com/', target: '_blank' }, { metaKey: true }],
    ['Alt held', { href: 'https://example.com/', target: '_blank' }, { altKey: true }],
    ['Meta with Ctrl', { href: 'https://example.com/' }, { metaKey: true, ctrlKey: true }],
    ['file: scheme, same window', { href: 'file:///etc/passwd' }, {}],
    ['file: scheme with Ctrl', { href: 'file:///etc/passwd' }, { ctrlKey: true }],
    ['anchor without href', { target: '_blank' }, {}],
  ])('leaves alone: %s', async (_label, attrs, init) => {
    const event = click(link(attrs), init);
    expect(event.defaultPrevented).toBe(false);
    await Promise.resolve();
    expect(opened).toEqual([]);
  });

  // The engine never sees a new window of a scheme the opener does not open (a file: one ends the
  // shared web process), whatever the button or keys.
  it.each([
    ['file: in a new window', { href: 'file:///etc/passwd', target: '_blank' }, {}],
    ['file: with Meta', { href: 'file:///etc/passwd', target: '_blank' }, { metaKey: true }],
    ['file: with Alt', { href: 'file:///etc/passwd', target: '_blank' }, { altKey: true }],
    ['file: in a named window', { href: 'file:///etc/passwd', target: 'other' }, {}],
    ['javascript: scheme', { href: 'javascript:alert(1)', target: '_blank' }, {}],
    ['ftp: scheme', { href: 'ftp://example.com/', target: '_blank' }, {}],
    ['data: scheme', { href: 'data:text/html,x', target: '_blank' }, {}],
    ['our own scheme', { href: 'tidewisp://localhost/', target: '_blank' }, {}],
    ['an unreadable address', { href: 'http://[::1', target: '_blank' }, {}],
  ])('stops: %s', async (_label, attrs, init) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const event = click(link(attrs), init);
    expect(event.defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(opened).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('stops a middle click on a new-window file: link, not on an https one', () => {
    const aux = (attrs: Record<string, string>) => {
      const e = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
      link(attrs).dispatchEvent(e);
      return e.defaultPrevented;
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(aux({ href: 'file:///etc/passwd', target: '_blank' })).toBe(true);
    expect(aux({ href: 'https://example.com/', target: '_blank' })).toBe(false);
    warn.mockRestore();
    expect(opened).toEqual([]);
  });

  it('leaves a click the page already handled', async () => {
    const a = link({ href: 'https://example.com/', target: '_blank' });
    a.addEventListener('click', (e) => e.preventDefault());
    click(a);
    await Promise.resolve();
    expect(opened).toEqual([]);
  });

  it('finds the link from an element inside it and inside a shadow tree', async () => {
    const a = link({ href: 'https://example.com/inner', target: '_blank' }, '');
    const span = document.createElement('span');
    a.append(span);
    click(span);

    const host = document.createElement('div');
    document.body.append(host);
    const root = host.attachShadow({ mode: 'open' });
    const shadowLink = document.createElement('a');
    shadowLink.setAttribute('href', 'https://example.com/shadow');
    shadowLink.setAttribute('target', '_blank');
    root.append(shadowLink);
    click(shadowLink);
    await Promise.resolve();
    expect(opened).toEqual(['https://example.com/inner', 'https://example.com/shadow']);
  });

  it('follows the document base target', async () => {
    const base = document.createElement('base');
    base.setAttribute('target', '_blank');
    document.head.append(base);
    click(link({ href: 'https://example.com/base' }));
    await Promise.resolve();
    expect(opened).toEqual(['https://example.com/base']);
  });

  it('opens only on click events', () => {
    const a = link({ href: 'https://example.com/', target: '_blank' });
    const aux = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    a.dispatchEvent(aux);
    expect(aux.defaultPrevented).toBe(false);
    expect(linkToOpen(aux)).toBeNull();
  });

  it('reports a failed open on the console and stops after uninstall', async () => {
    uninstall();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    uninstall = installLinkClicks(window, () => Promise.reject(new Error('URL not allowed')));
    observeClicks();
    click(link({ href: 'https://example.com/', target: '_blank' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(errors).toHaveBeenCalledWith('[host-api] opening a link failed:', expect.any(Error));
    errors.mockRestore();
    uninstall();
    const event = click(link({ href: 'https://example.com/', target: '_blank' }));
    expect(event.defaultPrevented).toBe(false);
  });
});

describe('the injected script', () => {
  afterEach(() => {
    delete g.webkit;
    delete g.__tidewispLinkClicks;
    document.body.innerHTML = '';
  });

  it('installs once per page and sends opener.open_url through the bridge', async () => {
    const posts: unknown[] = [];
    g.webkit = { messageHandlers: { tidewisp: { postMessage: async (e: unknown) => void posts.push(e) } } };
    vi.resetModules();
    await import('./link-clicks-entry');
    vi.resetModules();
    await import('./link-clicks-entry'); // a second injection (e.g. a frame) must not double up
    observeClicks();
    click(link({ href: 'https://ollama.com/', target: '_blank' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(posts).toEqual([{ kind: 'facility', name: 'opener.open_url', args: { url: 'https://ollama.com/' } }]);
  });
});
