/** Escapes text for HTML element content and quoted attribute values. */
export function escapeHtml(value: string): string {
  return value.replace(/[&<>"'`]/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** Tagged template that escapes every interpolated value unless it is already `Html`. */
export class Html {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text;
  }
}

export function html(strings: TemplateStringsArray, ...values: unknown[]): Html {
  let out = strings[0]!;
  values.forEach((v, i) => {
    const piece = Array.isArray(v)
      ? v.map((x) => (x instanceof Html ? x.text : escapeHtml(String(x)))).join('')
      : v instanceof Html
        ? v.text
        : escapeHtml(String(v ?? ''));
    out += piece + strings[i + 1]!;
  });
  return new Html(out);
}

const STYLE = `
  body { font-family: -apple-system, "PingFang SC", "Microsoft YaHei", Ubuntu, sans-serif; margin: 0;
         background: linear-gradient(#071a2b, #0e2f4a); color: #e8f7ff; min-height: 100vh;
         display: flex; align-items: center; justify-content: center; }
  main { background: rgba(255,255,255,.06); border: 1px solid rgba(204,241,255,.2); border-radius: 16px;
         padding: 28px 32px; max-width: 420px; width: calc(100% - 48px); box-sizing: border-box; }
  h1 { font-size: 20px; margin: 0 0 12px; }
  p { line-height: 1.6; color: #c7e6f5; }
  label { display: block; font-size: 13px; margin: 16px 0 6px; color: #9fd3ea; }
  input[type=text], select { width: 100%; box-sizing: border-box; padding: 10px 12px; border-radius: 8px;
         border: 1px solid #3a6b88; background: #0b2538; color: #fff; font-size: 15px; }
  button { margin-top: 18px; width: 100%; padding: 11px; border: 0; border-radius: 8px; background: #07c160;
         color: #fff; font-size: 15px; font-weight: 600; cursor: pointer; }
  .error { color: #ffb4b4; }
  ul { list-style: none; padding: 0; margin: 0; }
  li { display: flex; align-items: center; gap: 12px; padding: 10px 12px; margin: 8px 0; border-radius: 12px;
       background: rgba(255,255,255,.05); }
  .emoji { font-size: 28px; }
  .name { flex: 1; font-weight: 600; }
  .type { font-size: 12px; color: #9fb8c6; }
  .swatch { width: 14px; height: 14px; border-radius: 50%; display: inline-block; }
`;

export function page(title: string, body: Html): string {
  return html`<!doctype html>
    <html lang="zh-CN">
      <head>
        <meta charset="utf-8" />
        <meta name="viewport" content="width=device-width, initial-scale=1" />
        <title>${title}</title>
        <style>
          ${new Html(STYLE)}
        </style>
      </head>
      <body>
        <main>${body}</main>
      </body>
    </html> `.text;
}

/** Headers for every page: no scripts, no framing, no caching, no leaking addresses. */
export const PAGE_HEADERS = {
  'content-type': 'text/html; charset=utf-8',
  'content-security-policy':
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; frame-ancestors 'none'; base-uri 'none'",
  'x-content-type-options': 'nosniff',
  'x-frame-options': 'DENY',
  'referrer-policy': 'no-referrer',
  'cache-control': 'no-store',
} as const;
