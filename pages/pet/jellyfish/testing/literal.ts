// The reference renderer and its frame loop, drawn the plain way: the whole stage drawn directly
// on the page's ordinary canvas on every display frame, the pointer coupled once per frame. For
// the harness, the golden frames and the benchmarks that compare it with the product's loop;
// the product never imports this.

import type { Context2D, JellyfishRenderer } from '../frame';
import type { JellyfishInputs } from '../loop';
import { couplePerFrame, createCoupling, type Coupling } from '../motion';
import { drawFrameDirect } from '../directDrawing';
import { STAGE } from '../scene';

export const literalRenderer: JellyfishRenderer = { draw: drawFrameDirect };

export class LiteralLoop {
  readonly coupling: Coupling = createCoupling();
  private ctx: Context2D | null = null;
  private ratio = 1;
  private frameHandle: number | null = null;
  private running = false;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly inputs: () => JellyfishInputs,
  ) {}

  /** Returns false (and does nothing more) when the canvas has no 2D context. */
  start(): boolean {
    this.ctx = this.canvas.getContext('2d');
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
    if (this.frameHandle !== null) cancelAnimationFrame(this.frameHandle);
    this.frameHandle = null;
    window.removeEventListener('resize', this.resize);
    window.removeEventListener('mousemove', this.onPointer);
    document.removeEventListener('visibilitychange', this.onVisibility);
  }

  private resize = (): void => {
    this.ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(STAGE.width * this.ratio);
    this.canvas.height = Math.round(STAGE.height * this.ratio);
    this.canvas.style.width = `${STAGE.width}px`;
    this.canvas.style.height = `${STAGE.height}px`;
  };

  private onPointer = (event: MouseEvent): void => {
    const box = this.canvas.getBoundingClientRect();
    this.coupling.pointerX = event.clientX - box.left;
    this.coupling.pointerY = event.clientY - box.top;
  };

  private onVisibility = (): void => {
    if (this.running && document.visibilityState !== 'hidden') this.requestFrame();
  };

  private requestFrame(): void {
    if (this.frameHandle === null) this.frameHandle = requestAnimationFrame(this.frame);
  }

  private frame = (now: number): void => {
    this.frameHandle = null;
    // Hidden: draw nothing and stop asking for frames; becoming visible asks again.
    if (!this.running || !this.ctx || document.visibilityState === 'hidden') return;
    couplePerFrame(this.coupling);
    const inputs = this.inputs();
    literalRenderer.draw(this.ctx, this.ratio, {
      t: now / 1000,
      ...inputs,
      tilt: this.coupling.tilt,
      swayBoost: this.coupling.swayBoost,
    });
    this.requestFrame();
  };
}
