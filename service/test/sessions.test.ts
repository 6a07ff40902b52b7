import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ManualClock } from '../src/clock.js';
import { Pets } from '../src/pets.js';
import { MAX_SESSIONS, SESSION_IDLE_MS, SessionRegistry, type Session } from '../src/sessions.js';
import { Store } from '../src/store.js';

function fakeSession(registry: SessionRegistry, id: string, closed: string[]): Session {
  const s = {
    state: { id, pet: undefined, resourceSubscribed: false },
    lastSeen: registry.now(),
    close() {
      closed.push(id);
      registry.remove(id);
    },
  } as unknown as Session;
  registry.add(id, s);
  return s;
}

/** A registry on a manual clock over an in-memory store; everything is closed afterwards. */
function withRegistry(body: (registry: SessionRegistry, clock: ManualClock, closed: string[]) => void): string[] {
  const store = new Store(null);
  const clock = new ManualClock();
  const registry = new SessionRegistry(new Pets(store, clock), clock);
  const closed: string[] = [];
  try {
    body(registry, clock, closed);
  } finally {
    registry.close();
    store.close();
  }
  return closed;
}

test("sessions go idle by the service's own clock, and a touch keeps them", () => {
  const closed = withRegistry((registry, clock, closed) => {
    fakeSession(registry, 'quiet', closed);
    fakeSession(registry, 'busy', closed);
    clock.advance(SESSION_IDLE_MS - 1);
    registry.closeIdle();
    assert.deepEqual(closed, []);
    assert.ok(registry.touch('busy'));
    assert.equal(registry.touch('nobody'), undefined);
    clock.advance(2);
    registry.closeIdle();
    assert.deepEqual(closed, ['quiet']);
    assert.equal(registry.size, 1);
  });
  assert.deepEqual(closed, ['quiet', 'busy'], 'closing the registry closes what is left');
});

test('a full registry makes room by closing the least recently seen session', () => {
  withRegistry((registry, clock, closed) => {
    for (let i = 0; i < MAX_SESSIONS; i++) {
      fakeSession(registry, `s${i}`, closed);
      clock.advance(1);
    }
    registry.touch('s0');
    registry.makeRoom();
    assert.deepEqual(closed, ['s1']);
    registry.makeRoom();
    assert.deepEqual(closed, ['s1'], 'room enough already');
  });
});
