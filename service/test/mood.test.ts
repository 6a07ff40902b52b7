import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  currentMessage,
  currentMood,
  firstWords,
  moodAfterChat,
  poke,
  restingActivity,
  type Mood,
} from '../src/mood.js';

const MIN = 60_000;
const noon = new Date(2026, 2, 10, 12, 0, 0).getTime();
const night = new Date(2026, 2, 10, 23, 30, 0).getTime();

describe('moods drift with time', () => {
  const cases: Array<[string, Mood, number, number, Mood]> = [
    // label, stored mood, minutes since it was set, minutes since the last interaction, expected
    ['excited stays a while', 'excited', 9, 9, 'excited'],
    ['excited calms to happy', 'excited', 10, 10, 'happy'],
    ['and happy to neutral', 'excited', 50, 50, 'neutral'],
    ['happy lasts 40 minutes', 'happy', 39, 39, 'happy'],
    ['grumpy passes after 20 minutes', 'grumpy', 20, 20, 'neutral'],
    ['neutral stays neutral', 'neutral', 300, 300, 'neutral'],
    ['left alone for 8 hours a pet dozes off', 'happy', 480, 480, 'sleepy'],
    ['a recent chat keeps it awake even with an old mood', 'neutral', 600, 1, 'neutral'],
  ];
  for (const [label, mood, sinceSet, quiet, expected] of cases) {
    test(label, () => {
      const pet = { mood, mood_at: noon - sinceSet * MIN, last_interaction_at: noon - quiet * MIN };
      assert.equal(currentMood(pet, noon), expected);
    });
  }

  test('at night a quiet pet gets sleepy after 15 minutes', () => {
    assert.equal(
      currentMood({ mood: 'happy', mood_at: night - 14 * MIN, last_interaction_at: night - 14 * MIN }, night),
      'happy',
    );
    assert.equal(
      currentMood({ mood: 'happy', mood_at: night - 15 * MIN, last_interaction_at: night - 15 * MIN }, night),
      'sleepy',
    );
  });

  test('an unknown stored mood reads as neutral', () => {
    assert.equal(currentMood({ mood: 'furious', mood_at: noon, last_interaction_at: noon }, noon), 'neutral');
  });
});

describe('pokes', () => {
  const fresh = { poke_streak: 0, last_poke_at: 0 };
  const table: Array<[Mood, Mood]> = [
    ['sleepy', 'neutral'],
    ['neutral', 'happy'],
    ['happy', 'excited'],
    ['excited', 'excited'],
    ['grumpy', 'neutral'],
  ];
  for (const [from, to] of table) {
    test(`a poke turns ${from} into ${to}`, () => {
      const out = poke(from, fresh, noon);
      assert.equal(out.mood, to);
      assert.ok(out.message.length > 0);
      assert.equal(out.streak, 1);
    });
  }

  test('five quick pokes make any pet grumpy; a pause starts a new streak', () => {
    let prev = fresh;
    let mood: Mood = 'happy';
    for (let i = 1; i <= 5; i++) {
      const out = poke(mood, prev, noon + i * 1000);
      mood = out.mood;
      prev = { poke_streak: out.streak, last_poke_at: noon + i * 1000 };
    }
    assert.equal(mood, 'grumpy');
    assert.equal(poke('grumpy', prev, noon + 5000 + 20_000).streak, 1);
  });

  test('a poked pet swims for a moment, and its message fades after 30 s', () => {
    assert.equal(restingActivity({ last_poke_at: noon }, noon + 3999), 'walk');
    assert.equal(restingActivity({ last_poke_at: noon }, noon + 4000), 'idle');
    assert.equal(restingActivity({ last_poke_at: 0 }, noon), 'idle');
    assert.equal(currentMessage({ message: '嘿', message_at: noon }, noon + 29_999), '嘿');
    assert.equal(currentMessage({ message: '嘿', message_at: noon }, noon + 30_000), null);
  });

  test("after its chat reply a pet talks for 6 s; a poke's own message does not make it talk", () => {
    const replied = { last_poke_at: 0, message: '咕噜！', message_at: noon };
    assert.equal(restingActivity(replied, noon), 'talk');
    assert.equal(restingActivity(replied, noon + 5999), 'talk');
    assert.equal(restingActivity(replied, noon + 6000), 'idle');
    assert.equal(restingActivity({ ...replied, message: null }, noon + 1000), 'idle');
    // Poked: its message comes with the poke, and the pet swims, then floats.
    const poked = { last_poke_at: noon, message: '嘿嘿，好痒～', message_at: noon };
    assert.equal(restingActivity(poked, noon + 1000), 'walk');
    assert.equal(restingActivity(poked, noon + 4000), 'idle');
    // Poked while talking: it swims, then floats once the talk is over.
    const pokedWhileTalking = { last_poke_at: noon + 1000, message: '咕噜！', message_at: noon };
    assert.equal(restingActivity(pokedWhileTalking, noon + 2000), 'walk');
    assert.equal(restingActivity(pokedWhileTalking, noon + 5500), 'idle');
  });
});

describe('chat and the speech bubble', () => {
  test('kind words cheer the pet up, unkind ones make it grumpy, any chat wakes it', () => {
    assert.equal(moodAfterChat('neutral', '你好可爱'), 'happy');
    assert.equal(moodAfterChat('happy', '谢谢你'), 'excited');
    assert.equal(moodAfterChat('happy', '你好笨'), 'grumpy');
    assert.equal(moodAfterChat('sleepy', '在吗'), 'neutral');
    assert.equal(moodAfterChat('grumpy', '在吗'), 'grumpy');
  });

  const words: Array<[string, string]> = [
    ['咕噜！今天的海水特别温暖。', '咕噜！'],
    ['今天的海水特别温暖，我们一起去看看珊瑚礁吧。', '今天的海水特别温暖…'],
    ['Hello there. How are you?', 'Hello there.'],
    ['A very long English sentence without any stop', 'A very long English…'],
    ['  短  ', '短'],
  ];
  for (const [reply, expected] of words) {
    test(`first words of ${JSON.stringify(reply)}`, () => assert.equal(firstWords(reply), expected));
  }
});
