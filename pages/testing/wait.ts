// Real-time waits for page tests whose service answers over loopback.
import { tick } from 'svelte';

/** Waits until the condition holds (4 s at most), then lets the view update. */
export async function until(cond: () => boolean, what = 'condition'): Promise<void> {
  const end = Date.now() + 4000;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
  await tick();
}

/** Lets a few rounds of pending work finish, then the view update. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5));
  await tick();
}
