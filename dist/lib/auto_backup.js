// Automatic backups: one when the window starts if the newest automatic backup is more than a
// day old (or there is none), and again each day the window stays open. The back end copies the
// workspace on a task, so typing goes on meanwhile; a failure is told once in the status line.
import { call } from './bridge.js';
import { setStatus } from './notice.js';

export const DAY_MS = 24 * 60 * 60 * 1000;
// A first look only once the window has settled after start.
const START_DELAY_MS = 3000;

const clock = (ms) => new Date(ms).toLocaleTimeString('zh-CN', { hour12: false });

export const autoBackup = {
  running: null,      // the backup under way, if any
  timer: 0,
  lastMade: null,     // when this window last made one (ms)
  lastError: null,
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
    try {
      const newest = await this.newest();
      if (newest !== null && now - newest < DAY_MS) {
        wait = newest + DAY_MS - now;
      } else if ((await call('get_books', {}, { quiet: true, background: true })).length) {
        await this.run();
      } else {
        wait = 60 * 60 * 1000;
      }
    } catch (err) {
      this.fail(err);
    }
    if (!this.stopped) this.timer = setTimeout(() => this.check(), Math.max(60 * 1000, wait));
  },

  // No more looks by the timer (a look asked for directly still runs).
  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
  },

  // One backup at a time; waits for the one under way instead of starting another.
  run() {
    this.running ||= (async () => {
      try {
        await call('auto_backup', {}, { quiet: true, background: true });
        this.lastMade = Date.now();
        this.lastError = null;
        setStatus(`${clock(this.lastMade)} 自动备份完成`);
        dispatchEvent(new CustomEvent('tandrel:auto-backup', { detail: { at: this.lastMade } }));
      } catch (err) {
        this.fail(err);
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  },

  // Told once, in the status line: the author can go on writing and make a backup by hand.
  fail(err) {
    const text = String(err && err.message ? err.message : err);
    if (this.lastError === text) return;
    this.lastError = text;
    setStatus(`${clock(Date.now())} 自动备份失败：${text}（可在“数据安全”中手动备份）`);
  },
};

export function startAutoBackups() {
  autoBackup.timer = setTimeout(() => autoBackup.check(), START_DELAY_MS);
}
