// The frame loop of one jellyfish canvas: surface sizing, pointer tracking, visibility and pacing.

import { SpriteRenderer, SOFTWARE_CANVAS } from './spriteRenderer';
import type { Context2D, JellyfishRenderer } from './frame';
import { coupleOverTime, createCoupling, isCalm, profileFor, type Coupling } from './motion';
import { calmFrameInterval } from './pacing';
import { stageSurface } from './scene';

export interface JellyfishInputs {
  activity: unknown;
  mood: unknown;
  accentColor: unknown;
  ambientParticles: boolean;
}

export interface LoopOptions {
  /** Told after every frame drawn, with the frame's time. */
  onFrame?: (now: number) => void;
  /** The factor the stage is shown at (1 when not given): the surface follows it, sharp. */
  scale?: () => number;
  /** The logical box the stage is centred in at that factor (see stageSurface). */
  around?: () => { width: number; height: number } | undefined;
}

/**
 * While the pointer rests and the lean has settled, frames come 6 to 10 times a second, paced by
 * how fast the creature moves (see pacing.ts); any pointer motion brings the next frame at once,
 * and while the lean follows the pointer frames come MOTION_MIN_INTERVAL_MS apart: the lean's
 * motion is computed over time, so fewer frames change how smooth it looks, not where it goes.
 */
/**
 * At most 20 frames a second while the pet follows the pointer. The lean is a slow, springy
 * tilt computed over time, so each frame shows it where it is by then, at most 50 ms after the
 * pointer moved; without a GPU each frame costs the engine a few milliseconds, and 24 frames a
 * second cost a fifth more for a smoothness the tilt does not need (bench/pet-window-cost).
 */
export const MOTION_MIN_INTERVAL_MS = 1000 / 20;

export class JellyfishLoop {
  readonly coupling: Coupling = createCoupling();
  private ctx: Context2D | null = null;
  private readonly renderer: JellyfishRenderer = new SpriteRenderer();
  private ratio = 1;
  private scale = 1;
  private frameHandle: number | null = null;
  private timerHandle: ReturnType<typeof setTimeout> | null = null;
  // The timer waits out a calm interval (a wake cuts it short), not a motion frame's spacing.
  private calmWait = false;
  private lastFrameTime: number | null = null;
  private running = false;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly inputs: () => JellyfishInputs,
    private readonly options: LoopOptions = {},
  ) {}

  /** Returns false (and does nothing more) when the canvas has no 2D context. */
  start(): boolean {
    this.ctx = this.canvas.getContext('2d', SOFTWARE_CANVAS);
    if (!this.ctx) return false;
    this.running = true;
    this.resize();
    window.addEventListener('resize', this.resize);
    window.addEventListener('mousemove', this.onPointer);
    document.addEventListener('visibilitychange', this.onVisibility);
    this.requestFrame();
    return true;
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.cancelPending();
    window.removeEventListener('resize', this.resize);
    window.removeEventListener('mousemove', this.onPointer);
    document.removeEventListener('visibilitychange', this.onVisibility);
  }

  private resize = (): void => {
    const given = Number(this.options.scale?.() ?? 1);
    const scale = Number.isFinite(given) && given > 0 ? given : 1;
    // The stage at `scale` is drawn as the stage at a device ratio `scale` times the screen's:
    // one stage unit is then exactly `ratio` surface pixels, so the picture stays sharp.
    const screen = window.devicePixelRatio || 1;
    const ratio = screen * scale;
    this.scale = scale;
    this.ratio = ratio;
    const surface = stageSurface(scale, screen, this.options.around?.());
    this.canvas.width = surface.width;
    this.canvas.height = surface.height;
    this.canvas.style.width = `${surface.width / screen}px`;
    this.canvas.style.height = `${surface.height / screen}px`;
    this.ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  };

  /** Takes the surface to the current scale and draws at the next display frame. */
  resizeNow(): void {
    if (!this.running) return;
    this.resize();
    this.wake();
    if (this.timerHandle === null) this.requestFrame();
  }

  /** Draws at the next display frame instead of waiting out a calm interval (new inputs, motion). */
  wake(): void {
    if (!this.running || this.timerHandle === null || !this.calmWait) return;
    clearTimeout(this.timerHandle);
    this.timerHandle = null;
    this.requestFrame();
  }

  private onPointer = (event: MouseEvent): void => {
    const box = this.canvas.getBoundingClientRect();
    // The pointer in stage units, whatever size the stage is shown at.
    this.coupling.pointerX = (event.clientX - box.left) / this.scale;
    this.coupling.pointerY = (event.clientY - box.top) / this.scale;
    // Waiting out a calm interval: motion wants a prompt answer.
    this.wake();
  };

  private onVisibility = (): void => {
    if (this.running && !isHidden() && this.frameHandle === null && this.timerHandle === null) this.requestFrame();
  };

  private requestFrame(): void {
    if (this.frameHandle === null) this.frameHandle = requestAnimationFrame(this.frame);
  }

  private cancelPending(): void {
    if (this.frameHandle !== null) cancelAnimationFrame(this.frameHandle);
    if (this.timerHandle !== null) clearTimeout(this.timerHandle);
    this.frameHandle = null;
    this.timerHandle = null;
  }

  private frame = (now: number): void => {
    this.frameHandle = null;
    if (!this.running || !this.ctx) return;
    // Hidden: draw nothing and stop asking for frames; becoming visible asks again.
    if (isHidden()) {
      this.lastFrameTime = null;
      return;
    }
    coupleOverTime(this.coupling, this.lastFrameTime === null ? 1 / 60 : (now - this.lastFrameTime) / 1000);
    this.lastFrameTime = now;

    const inputs = this.inputs();
    this.renderer.draw(this.ctx, this.ratio, {
      t: now / 1000,
      activity: inputs.activity,
      mood: inputs.mood,
      accentColor: inputs.accentColor,
      ambientParticles: inputs.ambientParticles,
      tilt: this.coupling.tilt,
      swayBoost: this.coupling.swayBoost,
    });
    this.options.onFrame?.(now);

    const calm = isCalm(this.coupling);
    let interval = MOTION_MIN_INTERVAL_MS;
    if (calm) {
      const swayFactor = profileFor(inputs.activity).sway + this.coupling.swayBoost;
      interval = calmFrameInterval(now / 1000, inputs.activity, swayFactor);
    }
    const spent = Math.max(0, performance.now() - now);
    // Drawn straight from the timer: waiting for a display frame as well would keep the
    // engine's display link ticking at the display's rate between frames.
    const delay = Math.max(0, interval - spent);
    this.calmWait = calm;
    this.timerHandle = setTimeout(() => {
      this.timerHandle = null;
      if (this.running) this.frame(performance.now());
    }, delay);
  };
}

function isHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}
