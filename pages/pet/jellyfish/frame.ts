// What one frame is drawn from.

export interface Frame {
  /** seconds on the page clock */
  t: number;
  activity: unknown;
  mood: unknown;
  accentColor: unknown;
  ambientParticles: boolean;
  /** lean of the body, radians (clockwise positive) */
  tilt: number;
  /** extra tentacle swing from vertical pointer motion */
  swayBoost: number;
}

/** The 2D context calls the renderers use. */
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface JellyfishRenderer {
  /** Draws the whole stage; ratio is the backing store's device-pixel ratio. */
  draw(ctx: Context2D, ratio: number, frame: Frame): void;
}
