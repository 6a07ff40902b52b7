// The tray icon's menu over D-Bus (ayatana-appindicator exports it as com.canonical.dbusmenu).
import { run, waitFor } from './proc.mjs';

async function gdbus(...args) {
  return run('gdbus', ['call', '--session', ...args]);
}

/** The unique bus name of the process `pid`. */
export async function busNameOf(pid) {
  return waitFor(
    async () => {
      const names = (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.ListNames')).match(/':[0-9.]+'/g) ?? [];
      for (const quoted of names) {
        const name = quoted.slice(1, -1);
        const out = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
          'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '');
        if (new RegExp(`\\b${pid}\\b`).test(out)) return name;
      }
      return null;
    },
    { what: `a D-Bus connection of process ${pid}` },
  );
}

/** Object path of the menu of the indicator with id `id`. */
export function menuPath(id) {
  return `/org/ayatana/NotificationItem/${id.replace(/[^A-Za-z0-9]/g, '_')}/Menu`;
}

/** The menu's items: [{id, label}]. */
export async function trayMenu(pid, id) {
  const dest = await busNameOf(pid);
  const out = await waitFor(
    () => gdbus('--dest', dest, '--object-path', menuPath(id), '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '["label"]'),
    { what: 'the tray menu' },
  );
  const items = [];
  for (const m of out.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)) items.push({ id: Number(m[1]), label: m[2] });
  return items;
}

/** Clicks the menu item labelled `label` (or with numeric id `label`). */
export async function trayClick(pid, id, label) {
  const dest = await busNameOf(pid);
  const items = await trayMenu(pid, id);
  const item = typeof label === 'number' ? items.find((i) => i.id === label) : items.find((i) => i.label === label);
  if (!item) throw new Error(`no tray menu item ${label}; have ${JSON.stringify(items)}`);
  await gdbus('--dest', dest, '--object-path', menuPath(id), '--method', 'com.canonical.dbusmenu.Event', '--', String(item.id),
    'clicked', '<0>', '0');
}
