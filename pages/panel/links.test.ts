// What the panel accepts from the service to open in the browser or to show as the QR code.
import { describe, expect, it } from 'vitest';
import { qrImageSource, servicePage } from './links';

const REMOTE = 'https://pets.example.test/mcp';
const LOCAL_SERVICE = 'http://127.0.0.1:18790/mcp';

describe('pages the service names', () => {
  it.each([
    ['an https page', 'https://accounts.google.com/o/oauth2/auth?client_id=x&state=y', REMOTE],
    ['the service itself', 'https://pets.example.test/adopt', REMOTE],
    ['a plain-http service on this computer, its own origin', 'http://127.0.0.1:18790/google/abc', LOCAL_SERVICE],
  ])('opens %s', (_what, url, service) => {
    expect(servicePage(url, service, 'sign-in page')).toBe(new URL(url).href);
  });

  it.each([
    [
      'a mailto: asking for an attachment',
      'mailto:someone@example.com?attach=/etc/passwd',
      /is not an https page \(mailto:\)/,
    ],
    [
      'plain http elsewhere',
      'http://accounts.example.test/',
      /is not an https page \(http:\/\/accounts\.example\.test\)/,
    ],
    ['another port of the local service', 'http://127.0.0.1:9/x', /is not an https page/],
    ['a user name and password', 'https://user:pass@accounts.example.test/', /carries a user name or password/],
    ['a host in disguise', 'https://example.com@127.0.0.1:18789/', /carries a user name or password/],
    ['an empty user name', 'https://@accounts.example.test/', /carries a user name or password/],
    ['the own origin with a user name', 'http://x@127.0.0.1:18790/google/abc', /carries a user name or password/],
    ['file:', 'file:///etc/passwd', /is not an https page \(file:\)/],
    ['javascript:', 'javascript:alert(1)', /is not an https page \(javascript:\)/],
    ['not an address', 'not a url', /is not a web address \(not a url\)/],
    ['control characters in it', 'x\u001b[201~\u0003', /is not a web address \(x\[201~\)/],
    ['nothing', '', /^the service gave no sign-in page$/],
    ['not a text', 42, /^the service gave no sign-in page$/],
  ])('refuses %s', (_what, url, message) => {
    expect(() => servicePage(url, LOCAL_SERVICE, 'sign-in page')).toThrow(message);
  });
});

describe('the QR image', () => {
  it.each(['data:image/png;base64,iVBORw0KGgo=', 'data:image/gif;base64,R0lGODlh', 'data:image/webp;base64,UklGRg=='])(
    'shows %s',
    (src) => {
      expect(qrImageSource(src)).toBe(src);
    },
  );

  it.each([
    ['an image elsewhere', 'https://evil.example/qr.png', /not a data: image \(https:\)/],
    ['a device on the LAN', 'http://192.168.1.1/cgi-bin/reboot', /not a data: image \(http:\)/],
    ['an SVG document', 'data:image/svg+xml;base64,PHN2Zz4=', /not a data: image \(data:\)/],
    ['HTML as data', 'data:text/html;base64,PGI+', /not a data: image/],
    ['a data: image with more after it', 'data:image/png;base64,iVBO"><script>', /not a data: image/],
    ['javascript:', 'javascript:alert(1)', /not a data: image \(javascript:\)/],
    ['nothing', '', /^the service's QR code is not a data: image$/],
    ['not a text', null, /^the service's QR code is not a data: image$/],
  ])('refuses %s', (_what, src, message) => {
    expect(() => qrImageSource(src)).toThrow(message);
  });
});
