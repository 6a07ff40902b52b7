// What the panel takes from the pet service to show or open: a page for the browser, and the QR
// code's image. A hostile or broken service must not make the panel open something other than a
// web page, nor load an image from wherever it likes.

/** Control characters cut out and the length bounded, for quoting a value in an error text. */
function quoted(text: string): string {
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
  return clean.length > 80 ? `${clean.slice(0, 80)}…` : clean;
}

/**
 * The page at `url`, which the service named, checked before the browser opens it: an https page
 * on a named host without a user name or password. A page on the service's own origin (`service`,
 * its endpoint) is taken as well, which is how a service on this computer serves its pages over
 * plain http. Throws an Error saying what is wrong.
 */
export function servicePage(url: unknown, service: string, what: string): string {
  if (typeof url !== 'string' || url === '') throw new Error(`the service gave no ${what}`);
  let page: URL;
  try {
    page = new URL(url);
  } catch {
    throw new Error(`the ${what} the service named is not a web address (${quoted(url)})`);
  }
  if (page.username !== '' || page.password !== '' || /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*@/i.test(url)) {
    throw new Error(`the ${what} the service named carries a user name or password`);
  }
  let own = false;
  try {
    own = new URL(service).origin === page.origin;
  } catch {
    own = false;
  }
  if ((page.protocol !== 'https:' || page.hostname === '') && !own) {
    throw new Error(
      `the ${what} the service named is not an https page (${quoted(page.protocol + (page.host ? `//${page.host}` : ''))})`,
    );
  }
  return page.href;
}

const QR_IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

/**
 * The QR code's image as the service gave it, when it is a data: image (PNG, JPEG, GIF or WebP,
 * base64): the page loads images from nowhere else. Throws an Error otherwise.
 */
export function qrImageSource(image: unknown): string {
  if (typeof image === 'string' && QR_IMAGE.test(image)) return image;
  const scheme = typeof image === 'string' ? (/^[a-z][a-z0-9+.-]*:/i.exec(image)?.[0] ?? '') : '';
  throw new Error(`the service's QR code is not a data: image${scheme ? ` (${quoted(scheme)})` : ''}`);
}
