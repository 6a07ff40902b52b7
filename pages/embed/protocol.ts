// The window-message protocol "lumi.pet-canvas/v1" between the embed page and its host page.

import { type RuntimeState } from './petPackage';

export const CHANNEL = 'lumi.pet-canvas/v1';

export type Envelope = { channel: typeof CHANNEL; type: string } & Record<string, unknown>;

/** Anything that is not an object on our channel with a text type is not for us. */
export function isEnvelope(data: unknown): data is Envelope {
  if (typeof data !== 'object' || data === null) return false;
  const record = data as Record<string, unknown>;
  return record.channel === CHANNEL && typeof record.type === 'string';
}

/** A plain copy of the state, members in their fixed order. */
export function stateSnapshot(state: RuntimeState): RuntimeState {
  return {
    activity: state.activity,
    mood: state.mood,
    accentColor: state.accentColor,
    scale: state.scale,
    soundEnabled: state.soundEnabled,
    ambientParticles: state.ambientParticles,
    label: state.label,
  };
}

/** Inside a frame the parent hears us; opened on its own, the page talks to itself. */
export function sendToEmbedder(type: string, members: Record<string, unknown>): void {
  const target = window.parent && window.parent !== window ? window.parent : window;
  target.postMessage({ channel: CHANNEL, type, ...members }, '*');
}
