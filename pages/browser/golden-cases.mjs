// The golden frames: fixed times, activities, moods, accents, leans and device-pixel ratios.
// Their pictures come from the literal renderer (capture-goldens.mjs) and live in golden/.
export const GOLDEN_CASES = [
  { name: 'idle-neutral-r1', ratio: 1, t: 0, activity: 'idle', mood: 'neutral', accentColor: '#92ecff' },
  {
    name: 'walk-happy-lean-r1',
    ratio: 1,
    t: 3.7,
    activity: 'walk',
    mood: 'happy',
    accentColor: '#ffcc00',
    tilt: 0.2,
    swayBoost: 0.8,
  },
  { name: 'think-sleepy-r2', ratio: 2, t: 12.3, activity: 'think', mood: 'sleepy', accentColor: '#a7f4cf' },
  {
    name: 'talk-excited-lean-r2',
    ratio: 2,
    t: 7.9,
    activity: 'talk',
    mood: 'excited',
    accentColor: '#ff66aa',
    tilt: -0.3,
    swayBoost: 1.6,
  },
  {
    name: 'idle-grumpy-black-noparticles-r1',
    ratio: 1,
    t: 21.05,
    activity: 'idle',
    mood: 'grumpy',
    accentColor: '#000',
    ambientParticles: false,
  },
  {
    name: 'walk-neutral-r1.5',
    ratio: 1.5,
    t: 100.5,
    activity: 'walk',
    mood: 'neutral',
    accentColor: '#c8f6ff',
    tilt: 0.05,
  },
  {
    name: 'talk-happy-r2-late',
    ratio: 2,
    t: 3600.25,
    activity: 'talk',
    mood: 'happy',
    accentColor: '#9af',
    swayBoost: 0.3,
  },
];

export function frameOf(c, renderer) {
  const { name: _name, ...frame } = c;
  return { ambientParticles: true, tilt: 0, swayBoost: 0, ...frame, renderer };
}
