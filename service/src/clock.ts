/** Source of the current time, in milliseconds since the epoch. Tests pass a manual one. */
export interface Clock {
  now(): number;
}

export const systemClock: Clock = { now: () => Date.now() };

/** A clock that only moves when told to. */
export class ManualClock implements Clock {
  /** Starts at local noon of a fixed day, so nothing depends on the time zone of the machine. */
  constructor(private t: number = new Date(2026, 0, 15, 12, 0, 0).getTime()) {}
  now(): number {
    return this.t;
  }
  set(t: number): void {
    this.t = t;
  }
  advance(ms: number): void {
    this.t += ms;
  }
}
