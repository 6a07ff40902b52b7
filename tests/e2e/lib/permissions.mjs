// What each window's page may call, read from the same file the host's table is written from.
import { readFileSync } from 'node:fs';

/** label -> { "<group>.<name>": scope or null } */
export const GRANTS = JSON.parse(readFileSync(new URL('../../../contract/permissions.json', import.meta.url), 'utf8')).windows;

/** The full name the permission set uses for an envelope: "store.set", "window.show", "command.toggle_panel". */
export const operationOf = (kind, name) => (kind === 'facility' ? name : `${kind}.${name}`);

/** Whether the window `label` is granted the envelope's operation. */
export const isGranted = (label, kind, name) => Object.hasOwn(GRANTS[label] ?? {}, operationOf(kind, name));
