import Database from 'better-sqlite3';
import { chmodSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { PetTraits } from './catalogue.js';

/** A pet as stored: one row per (owner, pet id), its traits and what happened to it. */
export interface PetRow extends PetTraits {
  user_id: number;
  pet_id: string;
  mood_at: number;
  message: string | null;
  message_at: number;
  last_interaction_at: number;
  poke_streak: number;
  last_poke_at: number;
  created_at: number;
}

export interface ChatRow {
  role: 'user' | 'pet';
  text: string;
  at: number;
}

export const DB_FILE = 'tidewisp-pet.db';
/** Devices remembered per pet; the least recently seen go first. */
const MAX_DEVICES_PER_PET = 50;

export type AccountKind = 'web' | 'adopter';
const SCHEMA_VERSION = 1;

/**
 * The service's durable state in SQLite: accounts, token hashes, pets with their moods,
 * the devices that chose them and a bounded chat history. Every statement is prepared with
 * bound parameters; nothing from outside is ever spliced into SQL text.
 */
export class Store {
  private db: Database.Database;
  private stmts;

  constructor(dataDir: string | null) {
    if (dataDir === null) {
      this.db = new Database(':memory:');
    } else {
      mkdirSync(dataDir, { recursive: true, mode: 0o700 });
      const file = join(dataDir, DB_FILE);
      this.db = new Database(file);
      try {
        chmodSync(file, 0o600);
      } catch {
        // not ours to change (e.g. a read-only mount); SQLite will report real problems
      }
      try {
        this.db.pragma('journal_mode = WAL');
      } catch (e) {
        this.db.close();
        throw new Error(`cannot use the database ${file}: ${e instanceof Error ? e.message : String(e)}`);
      }
      // With WAL, NORMAL syncs at checkpoints: a crash loses nothing, a power cut at most the last moments.
      this.db.pragma('synchronous = NORMAL');
    }
    this.db.pragma('foreign_keys = ON');
    this.db.pragma('busy_timeout = 5000');
    this.migrate();
    const db = this.db;
    this.stmts = {
      userByName: db.prepare<[AccountKind, string], { id: number; name: string }>(
        'SELECT id, name FROM users WHERE kind = ? AND name = ?',
      ),
      insertUser: db.prepare<[AccountKind, string, number]>(
        'INSERT INTO users (kind, name, created_at) VALUES (?, ?, ?)',
      ),
      userByToken: db.prepare<[string], { id: number; name: string }>(
        'SELECT u.id, u.name FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.hash = ?',
      ),
      insertToken: db.prepare<[string, number, number]>(
        'INSERT OR IGNORE INTO tokens (hash, user_id, created_at) VALUES (?, ?, ?)',
      ),
      petsOf: db.prepare<[number], PetRow>('SELECT * FROM pets WHERE user_id = ? ORDER BY created_at, pet_id'),
      pet: db.prepare<[number, string], PetRow>('SELECT * FROM pets WHERE user_id = ? AND pet_id = ?'),
      insertPet: db.prepare(
        `INSERT OR IGNORE INTO pets (user_id, pet_id, name, color, emoji, pet_type, training_mode, persona,
           mood, mood_at, message, message_at, last_interaction_at, poke_streak, last_poke_at, created_at)
         VALUES (@user_id, @pet_id, @name, @color, @emoji, @pet_type, @training_mode, @persona,
           @mood, @mood_at, @message, @message_at, @last_interaction_at, @poke_streak, @last_poke_at, @created_at)`,
      ),
      updatePetState: db.prepare(
        `UPDATE pets SET mood = @mood, mood_at = @mood_at, message = @message, message_at = @message_at,
           last_interaction_at = @last_interaction_at, poke_streak = @poke_streak, last_poke_at = @last_poke_at
         WHERE user_id = @user_id AND pet_id = @pet_id`,
      ),
      touchDevice: db.prepare<[number, string, string, number, number]>(
        `INSERT INTO devices (user_id, pet_id, device_id, first_seen, last_seen) VALUES (?, ?, ?, ?, ?)
         ON CONFLICT (user_id, pet_id, device_id) DO UPDATE SET last_seen = excluded.last_seen`,
      ),
      pruneDevices: db.prepare<[number, string, number, string, number]>(
        `DELETE FROM devices WHERE user_id = ? AND pet_id = ? AND device_id NOT IN (
           SELECT device_id FROM devices WHERE user_id = ? AND pet_id = ? ORDER BY last_seen DESC, first_seen DESC LIMIT ?)`,
      ),
      devices: db.prepare<[number, string], { device_id: string }>(
        'SELECT device_id FROM devices WHERE user_id = ? AND pet_id = ? ORDER BY first_seen',
      ),
      insertChat: db.prepare<[number, string, string, string, string, number]>(
        'INSERT INTO chat (user_id, pet_id, session_id, role, text, at) VALUES (?, ?, ?, ?, ?, ?)',
      ),
      recentChat: db.prepare<[number, string, number], ChatRow>(
        `SELECT role, text, at FROM (SELECT id, role, text, at FROM chat WHERE user_id = ? AND pet_id = ?
           ORDER BY id DESC LIMIT ?) ORDER BY id`,
      ),
      pruneChat: db.prepare<[number, string, number, string, number]>(
        `DELETE FROM chat WHERE user_id = ? AND pet_id = ? AND id <= (
           SELECT id FROM chat WHERE user_id = ? AND pet_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?)`,
      ),
    };
  }

  private migrate(): void {
    const version = this.db.pragma('user_version', { simple: true }) as number;
    if (version > SCHEMA_VERSION) {
      throw new Error(`the database was written by a newer version (schema ${version})`);
    }
    if (version === SCHEMA_VERSION) return;
    this.db.exec(`
      CREATE TABLE IF NOT EXISTS users (
        id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL CHECK (kind IN ('web', 'adopter')),
        name TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        UNIQUE (kind, name)
      );
      CREATE TABLE IF NOT EXISTS tokens (
        hash TEXT PRIMARY KEY,
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at INTEGER NOT NULL
      );
      CREATE TABLE IF NOT EXISTS pets (
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        pet_id TEXT NOT NULL,
        name TEXT NOT NULL,
        color TEXT NOT NULL,
        emoji TEXT NOT NULL,
        pet_type TEXT NOT NULL,
        training_mode TEXT NOT NULL,
        persona TEXT NOT NULL,
        mood TEXT NOT NULL,
        mood_at INTEGER NOT NULL,
        message TEXT,
        message_at INTEGER NOT NULL,
        last_interaction_at INTEGER NOT NULL,
        poke_streak INTEGER NOT NULL DEFAULT 0,
        last_poke_at INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        PRIMARY KEY (user_id, pet_id)
      );
      CREATE TABLE IF NOT EXISTS devices (
        user_id INTEGER NOT NULL,
        pet_id TEXT NOT NULL,
        device_id TEXT NOT NULL,
        first_seen INTEGER NOT NULL,
        last_seen INTEGER NOT NULL,
        PRIMARY KEY (user_id, pet_id, device_id),
        FOREIGN KEY (user_id, pet_id) REFERENCES pets(user_id, pet_id) ON DELETE CASCADE
      );
      CREATE TABLE IF NOT EXISTS chat (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id INTEGER NOT NULL,
        pet_id TEXT NOT NULL,
        session_id TEXT NOT NULL,
        role TEXT NOT NULL CHECK (role IN ('user', 'pet')),
        text TEXT NOT NULL,
        at INTEGER NOT NULL,
        FOREIGN KEY (user_id, pet_id) REFERENCES pets(user_id, pet_id) ON DELETE CASCADE
      );
      CREATE INDEX IF NOT EXISTS chat_by_pet ON chat (user_id, pet_id, id);
    `);
    this.db.pragma(`user_version = ${SCHEMA_VERSION}`);
  }

  /**
   * The account with this name, created when it is new. Accounts signed in through the web
   * pages and the adopter-mode owners are kept apart, so no page can reach an owner's pets.
   */
  ensureUser(name: string, now: number, kind: AccountKind = 'web'): { id: number; name: string } {
    const found = this.stmts.userByName.get(kind, name);
    if (found) return found;
    this.stmts.insertUser.run(kind, name, now);
    return this.stmts.userByName.get(kind, name)!;
  }

  findUserByName(name: string, kind: AccountKind = 'web'): { id: number; name: string } | undefined {
    return this.stmts.userByName.get(kind, name);
  }

  addToken(hash: string, userId: number, now: number): void {
    this.stmts.insertToken.run(hash, userId, now);
  }

  userByTokenHash(hash: string): { id: number; name: string } | undefined {
    return this.stmts.userByToken.get(hash);
  }

  petsOf(userId: number): PetRow[] {
    return this.stmts.petsOf.all(userId);
  }

  pet(userId: number, petId: string): PetRow | undefined {
    return this.stmts.pet.get(userId, petId);
  }

  /** Inserts the pet unless the owner already has one with that id. */
  insertPet(row: PetRow): void {
    this.stmts.insertPet.run(row);
  }

  savePetState(row: PetRow): void {
    this.stmts.updatePetState.run({
      user_id: row.user_id,
      pet_id: row.pet_id,
      mood: row.mood,
      mood_at: row.mood_at,
      message: row.message,
      message_at: row.message_at,
      last_interaction_at: row.last_interaction_at,
      poke_streak: row.poke_streak,
      last_poke_at: row.last_poke_at,
    });
  }

  touchDevice(userId: number, petId: string, deviceId: string, now: number): void {
    this.stmts.touchDevice.run(userId, petId, deviceId, now, now);
    this.stmts.pruneDevices.run(userId, petId, userId, petId, MAX_DEVICES_PER_PET);
  }

  devices(userId: number, petId: string): string[] {
    return this.stmts.devices.all(userId, petId).map((r) => r.device_id);
  }

  /** Appends a chat line and keeps at most `keep` lines per pet. */
  addChat(
    userId: number,
    petId: string,
    sessionId: string,
    role: 'user' | 'pet',
    text: string,
    at: number,
    keep = 200,
  ): void {
    this.stmts.insertChat.run(userId, petId, sessionId, role, text, at);
    this.stmts.pruneChat.run(userId, petId, userId, petId, keep);
  }

  recentChat(userId: number, petId: string, limit: number): ChatRow[] {
    return this.stmts.recentChat.all(userId, petId, limit);
  }

  transaction<T>(fn: () => T): T {
    return this.db.transaction(fn)();
  }

  close(): void {
    if (this.db.open) this.db.close();
  }
}
