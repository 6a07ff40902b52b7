import type { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import type { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import type { Clock } from './clock.js';
import { followedKey, STATE_URI, type SessionState } from './mcp.js';
import type { Pets } from './pets.js';

/** Sessions quiet for this long are closed. */
export const SESSION_IDLE_MS = 2 * 60 * 60 * 1000;
/** Past this many the least recently seen session makes room. */
export const MAX_SESSIONS = 1000;
/** How often sessions that asked for resource updates are checked for drifting moods. */
export const DRIFT_CHECK_MS = 30_000;
/** How often idle sessions are looked for. */
export const IDLE_CHECK_MS = 60_000;

export interface Session {
  state: SessionState;
  transport: StreamableHTTPServerTransport;
  server: McpServer;
  lastSeen: number;
  lastPushed?: string;
  close(): void;
}

/**
 * The live MCP sessions: looked up by id, closed when idle, told when the pet they follow changes
 * (by another session's call, or by its mood drifting with time).
 */
export class SessionRegistry {
  private readonly sessions = new Map<string, Session>();
  private readonly driftTimer: ReturnType<typeof setInterval>;
  private readonly idleTimer: ReturnType<typeof setInterval>;
  private readonly onChange = (key: string, origin: string | undefined) => {
    for (const [id, s] of this.sessions) {
      if (id === origin || !s.state.resourceSubscribed || followedKey(s.state) !== key) continue;
      s.server.server.sendResourceUpdated({ uri: STATE_URI }).catch(() => undefined);
    }
  };

  constructor(
    private readonly pets: Pets,
    private readonly clock: Clock,
  ) {
    pets.changes.on('change', this.onChange);
    this.driftTimer = setInterval(() => this.pushDrift(), DRIFT_CHECK_MS);
    this.driftTimer.unref();
    this.idleTimer = setInterval(() => this.closeIdle(), IDLE_CHECK_MS);
    this.idleTimer.unref();
  }

  get size(): number {
    return this.sessions.size;
  }

  get(id: string): Session | undefined {
    return this.sessions.get(id);
  }

  /** The session, marked as seen now. */
  touch(id: string): Session | undefined {
    const s = this.sessions.get(id);
    if (s) s.lastSeen = this.clock.now();
    return s;
  }

  /** Makes room for one more, closing the least recently seen session when full. */
  makeRoom(): void {
    if (this.sessions.size < MAX_SESSIONS) return;
    const oldest = [...this.sessions.values()].sort((a, b) => a.lastSeen - b.lastSeen)[0];
    oldest?.close();
  }

  add(id: string, session: Session): void {
    this.sessions.set(id, session);
  }

  remove(id: string): void {
    this.sessions.delete(id);
  }

  now(): number {
    return this.clock.now();
  }

  /** Sessions following a pet whose state moved with time get a resource update. */
  pushDrift(): void {
    for (const s of this.sessions.values()) {
      if (!s.state.resourceSubscribed || !s.state.pet) continue;
      const now = JSON.stringify(this.pets.state(s.state.pet.userId, s.state.pet.idValue));
      if (s.lastPushed !== undefined && s.lastPushed !== now) {
        s.server.server.sendResourceUpdated({ uri: STATE_URI }).catch(() => undefined);
      }
      s.lastPushed = now;
    }
  }

  /** Closes every session not seen for SESSION_IDLE_MS. */
  closeIdle(): void {
    const cutoff = this.clock.now() - SESSION_IDLE_MS;
    for (const s of [...this.sessions.values()]) if (s.lastSeen < cutoff) s.close();
  }

  /** Stops the timers and closes every session. */
  close(): void {
    clearInterval(this.driftTimer);
    clearInterval(this.idleTimer);
    this.pets.changes.off('change', this.onChange);
    for (const s of [...this.sessions.values()]) s.close();
  }
}
