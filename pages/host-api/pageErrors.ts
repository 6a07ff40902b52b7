// The page's warnings and errors reach the host's log: console.warn and console.error (still
// shown in the inspector too), uncaught errors and unhandled rejections, each sent as "app.log";
// the host writes it under this window's label. Secrets this page handled are scrubbed first
// (the host scrubs secret-looking fields again), and a page that reports in a loop is cut short.
import { call, withoutSecrets } from './bridge';

const MAX_TEXT = 4000;
const BURST = 20; // reports per period at most
const PERIOD_MS = 10_000;

type Level = 'warn' | 'error';

function describe(value: unknown): string {
  if (value instanceof Error) {
    // WebKit's stack lists the frames only; other engines' start with the name and message.
    const head = `${value.name}: ${value.message}`;
    const stack = value.stack ?? '';
    if (stack.startsWith(head)) return stack;
    return stack ? `${head}\n${stack}` : head;
  }
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export interface PageErrorTarget {
  console: Pick<Console, 'warn' | 'error'>;
  addEventListener(type: string, listener: (event: any) => void): void;
}

let installed = false;

/** Starts sending this page's warnings and errors to the host's log; once per page. */
export function reportPageErrors(
  target: PageErrorTarget = globalThis as unknown as PageErrorTarget,
  now: () => number = Date.now,
): void {
  if (installed) return;
  installed = true;
  let periodStart = now();
  let sent = 0;
  let dropped = 0;

  function report(level: Level, parts: unknown[]): void {
    const t = now();
    if (t - periodStart >= PERIOD_MS) {
      periodStart = t;
      sent = 0;
    }
    if (sent >= BURST) {
      dropped++;
      return;
    }
    sent++;
    let text = parts.map(describe).join(' ');
    if (dropped > 0) text = `(${dropped} earlier reports left out) ${text}`;
    dropped = 0;
    // A data: URL (a script's name in a stack) carries the script's whole text: its scheme is enough.
    const message = withoutSecrets(text)
      .replace(/\bdata:[^\s…]+/g, 'data:…')
      .slice(0, MAX_TEXT);
    // A failed report has nowhere else to go: never through the console, which would report again.
    call('app', 'log', { level, message }).catch(() => {});
  }

  for (const level of ['warn', 'error'] as const) {
    const original = target.console[level].bind(target.console);
    target.console[level] = (...args: unknown[]) => {
      original(...args);
      report(level, [`console.${level}:`, ...args]);
    };
  }
  target.addEventListener('error', (event: ErrorEvent) => {
    const file = event.filename?.startsWith('data:') ? 'data:…' : `${event.filename}:${event.lineno}:${event.colno}`;
    const where = event.filename ? ` (${file})` : '';
    report('error', [`uncaught${where}:`, event.error ?? event.message]);
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    report('error', ['unhandled rejection:', event.reason]);
  });
}
