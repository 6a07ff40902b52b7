import { describe, expect, it } from 'vitest';
import { BASE_COLOUR, derivePalette, parseAccent, shiftForMood, vivid } from './palette';

describe('palette', () => {
  it('derives the worked example for #92ecff', () => {
    expect(derivePalette('#92ecff', 'neutral')).toEqual({
      core: [191, 255, 255],
      shell: [153, 254, 255],
      deep: [107, 213, 221],
      rim: [219, 255, 255],
      outline: [96, 187, 193],
      vein: [182, 255, 255],
      tentacle: [150, 254, 255],
      oral: [164, 255, 255],
      glow: [135, 253, 250],
      spark: [225, 255, 255],
    });
    expect(shiftForMood([146, 236, 255], 'sleepy')).toEqual([124, 224, 255]);
    expect(vivid(shiftForMood([146, 236, 255], 'sleepy'))).toEqual([116, 255, 255]);
    expect(vivid(shiftForMood([146, 236, 255], 'neutral'))).toEqual([141, 255, 255]);
  });

  it('never draws black: black becomes a dark teal', () => {
    expect(vivid(parseAccent('#000')!)).toEqual([9, 33, 41]);
    expect(vivid(parseAccent('#000000')!)).toEqual([9, 33, 41]);
  });

  it.each([
    ['abc', [0xaa, 0xbb, 0xcc]],
    ['#abc', [0xaa, 0xbb, 0xcc]],
    ['  #AbC  ', [0xaa, 0xbb, 0xcc]],
    ['12#3456', [0x12, 0x34, 0x56]],
    ['#123456', [0x12, 0x34, 0x56]],
    ['#12345', null],
    ['#ggg', null],
    ['##abc', null],
    ['', null],
    [0x92ecff, null],
    [undefined, null],
  ])('reads the accent %j', (accent, expected) => {
    expect(parseAccent(accent)).toEqual(expected);
    const palette = derivePalette(accent, 'neutral');
    expect(palette).toEqual(
      derivePalette(
        expected ? `#${expected.map((c) => c.toString(16).padStart(2, '0')).join('')}` : '#92ecff',
        'neutral',
      ),
    );
  });

  it('falls back to the base colour for unreadable accents', () => {
    expect(BASE_COLOUR).toEqual([146, 236, 255]);
    expect(derivePalette(42, 'neutral')).toEqual(derivePalette('#92ecff', 'neutral'));
  });

  it.each([
    ['neutral', [146, 236, 255], [0x20, 0x40, 0x60]],
    ['happy', [152, 248, 255], [0x26, 0x4c, 0x6e]],
    ['grumpy', [130, 226, 249], [0x10, 0x36, 0x5a]],
    ['sleepy', [124, 224, 255], [0x0a, 0x34, 0x64]],
    ['excited', [156, 255, 255], [0x2a, 0x54, 0x7a]],
    ['angry', [146, 236, 255], [0x20, 0x40, 0x60]],
  ] as const)('shifts for the mood %s (clamped to 0..255)', (mood, fromBase, fromDark) => {
    expect(shiftForMood(BASE_COLOUR, mood)).toEqual(fromBase);
    expect(shiftForMood([0x20, 0x40, 0x60], mood)).toEqual(fromDark);
  });

  it('a mood outside the list draws like neutral', () => {
    expect(derivePalette('#ff8800', 'angry')).toEqual(derivePalette('#ff8800', 'neutral'));
    expect(derivePalette('#ff8800', undefined)).toEqual(derivePalette('#ff8800', 'neutral'));
    expect(derivePalette('#ff8800', 'constructor')).toEqual(derivePalette('#ff8800', 'neutral'));
  });
});
