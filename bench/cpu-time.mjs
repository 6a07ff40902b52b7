// CPU time (user + system, seconds) used so far by the processes below a given process,
// read from /proc (Linux). Used to charge a browser's work to what it was asked to do.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS };
  } catch {
    return null;
  }
}

export function descendantsCpuSeconds(root = process.pid) {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(Number(name));
    if (s) table.set(Number(name), s);
  }
  let total = 0;
  for (const [pid, s] of table) {
    let p = s.ppid;
    let depth = 0;
    while (p > 1 && p !== root && depth++ < 50) p = table.get(p)?.ppid ?? 0;
    if (p === root && pid !== root) total += s.cpu;
  }
  return total;
}

export function processCpuSeconds(pid) {
  return stat(pid)?.cpu ?? 0;
}
