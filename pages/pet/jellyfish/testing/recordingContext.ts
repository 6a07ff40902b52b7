// A 2D context that draws nothing and records what it is asked to do, for tests.

export interface PaintOp {
  kind: 'fill' | 'stroke' | 'drawImage';
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  shadowBlur: number;
  shadowColor: string;
  globalAlpha: number;
  /** the numbers passed to path calls since the last beginPath */
  path: number[];
}

export interface RecordedGradient {
  kind: 'linear' | 'radial';
  args: number[];
  stops: [number, string][];
}

const STATE_DEFAULTS = {
  fillStyle: '#000000',
  strokeStyle: '#000000',
  lineWidth: 1,
  lineCap: 'butt',
  shadowBlur: 0,
  shadowColor: 'rgba(0, 0, 0, 0)',
  shadowOffsetX: 0,
  shadowOffsetY: 0,
  globalAlpha: 1,
};

export class RecordingContext {
  readonly calls: { name: string; args: unknown[] }[] = [];
  readonly ops: PaintOp[] = [];
  private state: Record<string, unknown> = { ...STATE_DEFAULTS };
  private stack: Record<string, unknown>[] = [];
  private path: number[] = [];
  maxDepth = 0;

  constructor() {
    // Style properties read and write the current state, so save/restore behave.
    for (const key of Object.keys(STATE_DEFAULTS)) {
      Object.defineProperty(this, key, {
        get: () => this.state[key],
        set: (value) => {
          this.calls.push({ name: `set ${key}`, args: [value] });
          this.state[key] = value;
        },
      });
    }
  }

  get depth(): number {
    return this.stack.length;
  }

  private record(name: string, args: unknown[]): void {
    this.calls.push({ name, args });
  }

  private paint(kind: PaintOp['kind']): void {
    const s = this.state;
    this.ops.push({
      kind,
      fillStyle: s.fillStyle,
      strokeStyle: s.strokeStyle,
      lineWidth: s.lineWidth as number,
      shadowBlur: s.shadowBlur as number,
      shadowColor: s.shadowColor as string,
      globalAlpha: s.globalAlpha as number,
      path: [...this.path],
    });
  }

  save() {
    this.record('save', []);
    this.stack.push({ ...this.state });
    this.maxDepth = Math.max(this.maxDepth, this.stack.length);
  }
  restore() {
    this.record('restore', []);
    this.state = this.stack.pop() ?? this.state;
  }
  setTransform(...a: number[]) {
    this.record('setTransform', a);
  }
  translate(...a: number[]) {
    this.record('translate', a);
  }
  rotate(...a: number[]) {
    this.record('rotate', a);
  }
  scale(...a: number[]) {
    this.record('scale', a);
  }
  clearRect(...a: number[]) {
    this.record('clearRect', a);
  }
  beginPath() {
    this.record('beginPath', []);
    this.path = [];
  }
  closePath() {
    this.record('closePath', []);
  }
  moveTo(...a: number[]) {
    this.record('moveTo', a);
    this.path.push(...a);
  }
  lineTo(...a: number[]) {
    this.record('lineTo', a);
    this.path.push(...a);
  }
  bezierCurveTo(...a: number[]) {
    this.record('bezierCurveTo', a);
    this.path.push(...a);
  }
  quadraticCurveTo(...a: number[]) {
    this.record('quadraticCurveTo', a);
    this.path.push(...a);
  }
  arc(...a: number[]) {
    this.record('arc', a);
    this.path.push(...a);
  }
  ellipse(...a: number[]) {
    this.record('ellipse', a);
    this.path.push(...a);
  }
  fill() {
    this.record('fill', []);
    this.paint('fill');
  }
  stroke() {
    this.record('stroke', []);
    this.paint('stroke');
  }
  drawImage(...a: unknown[]) {
    this.record('drawImage', a);
    this.paint('drawImage');
  }
  getImageData(x: number, y: number, w: number, h: number) {
    this.record('getImageData', [x, y, w, h]);
    return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
  }
  createImageData(w: number, h: number) {
    return { width: w, height: h, data: new Uint8ClampedArray(w * h * 4) };
  }
  putImageData(image: { width: number; height: number }, x: number, y: number) {
    this.record('putImageData', [image.width, image.height, x, y]);
  }
  createLinearGradient(...args: number[]): RecordedGradient & { addColorStop(o: number, c: string): void } {
    return this.gradient('linear', args);
  }
  createRadialGradient(...args: number[]): RecordedGradient & { addColorStop(o: number, c: string): void } {
    return this.gradient('radial', args);
  }
  private gradient(kind: 'linear' | 'radial', args: number[]) {
    const g = {
      kind,
      args,
      stops: [] as [number, string][],
      addColorStop(o: number, c: string) {
        g.stops.push([o, c]);
      },
    };
    this.record(`create${kind}Gradient`, args);
    return g;
  }
}

/** A canvas-like surface whose context records, for renderers that keep offscreen layers. */
export function recordingSurface(width: number, height: number) {
  const ctx = new RecordingContext();
  return { width, height, getContext: () => ctx, ctx };
}
