// Automatic backups: one when the window starts if the newest automatic backup is more than a
// day old (or there is none), and again each day the window stays open. The back end copies the
// workspace on a task, so typing goes on meanwhile. A failure is told once in the status line,
// kept for the data-safety panel until a backup succeeds, and tried again within the hour. A
// workspace without books is looked at again soon after the first book or chapter is written.
import { call } from './bridge.js';
import { setStatus } from './notice.js';
import { explain, explainSystem } from './explain.js';

export const DAY_MS = 24 * 60 * 60 * 1000;
// A first look only once the window has settled after start.
const START_DELAY_MS = 3000;
const EMPTY_LOOK_MS = 60 * 60 * 1000;
export const RETRY_MS = 30 * 60 * 1000;
// Commands after which an empty workspace has something to keep.
const FIRST_WRITES = new Set(['create_book', 'create_chapter', 'update_chapter', 'import_data']);

const clock = (ms) => new Date(ms).toLocaleTimeString('zh-CN', { hour12: false });

// The message with its Chinese explanation first when it carries the system's English words.
function inChinese(text) {
  const hint = explainSystem(text);
  if (hint) return `${hint}（系统信息：${text}）`;
  return explain(text) ? `系统信息：${text}` : text;
}

export const autoBackup = {
  running: null,      // the backup under way, if any
  timer: 0,
  lastMade: null,     // when this window last made one (ms)
  lastError: null,
  lastFailure: null,  // { at, text } of the last failure, until a backup succeeds
  waitingForBooks: false,
  nextAt: null,
  soonMs: 30 * 1000,  // the look after the first book or chapter
  stopped: false,

  // The newest automatic backup's time (ms), or null when there is none.
  async newest() {
    const list = await call('list_backups', {}, { quiet: true, background: true });
    const times = list.filter((b) => b.kind === 'auto').map((b) => Date.parse(b.createdAt)).filter(Number.isFinite);
    return times.length ? Math.max(...times) : null;
  },

  // Makes a backup when the newest is older than a day, then plans the next look. An empty
  // workspace (no book yet) has nothing to keep; it is looked at again later.
  async check(now = Date.now()) {
    clearTimeout(this.timer);
    let wait = DAY_MS;
    this.waitingForBooks = false;
    try {
      const newest = await this.newest();
      if (newest !== null && now - newest < DAY_MS) {
        wait = newest + DAY_MS - now;
      } else if ((await call('get_books', {}, { quiet: true, background: true })).length) {
        if (!(await this.run())) wait = RETRY_MS;
      } else {
        wait = EMPTY_LOOK_MS;
        this.waitingForBooks = true;
      }
    } catch (err) {
      this.fail(err);
      wait = RETRY_MS;
    }
    this.plan(wait);
  },

  plan(wait) {
    clearTimeout(this.timer);
    this.nextAt = Date.now() + Math.max(1000, wait);   // when the next look is due
    if (!this.stopped) this.timer = setTimeout(() => this.check(), this.nextAt - Date.now());
  },

  // The author wrote something: an empty workspace gets its first look soon.
  wrote(cmd) {
    if (this.waitingForBooks && FIRST_WRITES.has(cmd)) {
      this.waitingForBooks = false;
      this.plan(this.soonMs);
    }
  },

  // No more looks by the timer (a look asked for directly still runs).
  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
  },

  // One backup at a time; waits for the one under way instead of starting another. True when
  // it succeeded.
  run() {
    this.running ||= (async () => {
      try {
        await call('auto_backup', {}, { quiet: true, background: true });
        this.lastMade = Date.now();
        this.lastError = null;
        this.lastFailure = null;
        setStatus(`${clock(this.lastMade)} 自动备份完成`);
        dispatchEvent(new CustomEvent('tandrel:auto-backup', { detail: { at: this.lastMade } }));
        return true;
      } catch (err) {
        this.fail(err);
        return false;
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  },

  // Told once in the status line (the author can go on writing and make a backup by hand), and
  // kept for the data-safety panel.
  fail(err) {
    const text = inChinese(String(err && err.message ? err.message : err));
    this.lastFailure = { at: Date.now(), text };
    dispatchEvent(new CustomEvent('tandrel:auto-backup-failed', { detail: { text } }));
    if (this.lastError === text) return;
    this.lastError = text;
    setStatus(`${clock(Date.now())} 自动备份失败：${text}（可在“数据安全”中手动备份）`);
  },
};

export function startAutoBackups() {
  autoBackup.timer = setTimeout(() => autoBackup.check(), START_DELAY_MS);
  addEventListener('tandrel:command-done', (e) => autoBackup.wrote(e.detail.cmd));
}
