// How safe the open book is: where its data lives, the workspace backups, the versions and
// drafts kept, and what the integrity check finds. Backups are made and restored here; a restore
// replaces the whole workspace (every book, not only this one), so it asks first, and then every
// open panel and view reads its data again. The window's automatic backups show up here too.
import { call } from '../lib/bridge.js';
import { el, clear, localTime } from '../lib/dom.js';
import { confirmDialog } from '../lib/dialog.js';
import { setStatus, showError, STATUS_MS } from '../lib/notice.js';
import { autoBackup } from '../lib/auto_backup.js';

const NOTE = '备份保存整个创作空间（所有书籍、数据库与设置）。';

const KIND_TEXT = { manual: '手动', auto: '自动' };

// What a backup folder's name says about how it was made.
function backupOrigin(name) {
  if (name.startsWith('pre_restore_workspace_')) return '恢复前自动保存';
  if (name.startsWith('auto_workspace_backup_')) return '自动备份';
  if (name.startsWith('workspace_backup_')) return '完整备份';
  if (name.startsWith('books_backup_')) return '仅书籍目录';
  return '其他';
}

export default {
  id: 'safety',
  title: '数据安全',

  mount(root, { app, workspace }) {
    this.app = app;
    this.root = root;
    this.workspace = workspace;
    this.note = el('p', { class: 'meta grow', id: 'safety-note' }, NOTE);
    this.createButton = el('button', { class: 'primary', id: 'create-backup', onclick: () => this.create() }, '立即备份');
    this.checkButton = el('button', { id: 'run-integrity-check', onclick: () => this.check() }, '重新检查');
    this.status = el('dl', { class: 'safety-status', id: 'safety-status' });
    this.failure = el('p', { class: 'field-error', id: 'auto-backup-failure', role: 'alert', hidden: true });
    this.issues = el('ul', { class: 'issue-list', id: 'integrity-issues' });
    this.backups = el('ul', { class: 'backup-list', id: 'backup-list' });
    root.append(
      el('div', { class: 'toolbar' }, this.note, this.createButton),
      el('section', { class: 'card safety-card' },
        el('h3', { class: 'section-title' }, '概况'),
        this.failure,
        this.status),
      el('section', { class: 'card safety-card' },
        el('div', { class: 'chart-head' }, el('h3', { class: 'section-title' }, '完整性检查'), this.checkButton),
        this.issues),
      el('section', { class: 'card safety-card' },
        el('h3', { class: 'section-title' }, '备份'),
        this.backups));
    addEventListener('tandrel:auto-backup', () => { this.renderFailure(); this.onBookEvent('changed'); });
    addEventListener('tandrel:auto-backup-failed', () => this.renderFailure());
  },

  open(book) {
    this.book = book;
    this.loadedFor = null;
  },

  async show() {
    if (this.loadedFor !== this.book.id) await this.load();
  },

  onBookEvent(what) {
    if (what !== 'changed' && what !== 'restored') return;
    // Reloaded now when in sight, else when next shown.
    this.loadedFor = null;
    if (this.book && !this.root.hidden && what === 'changed') this.load();
  },

  // The last automatic backup's failure, kept in sight until one succeeds: the status line
  // has long moved on.
  renderFailure() {
    const failure = autoBackup.lastFailure;
    this.failure.hidden = !failure;
    this.failure.textContent = failure ? `自动备份失败（${localTime(failure.at)}）：${failure.text}` : '';
  },

  // Status, findings and the backup list, in one pass.
  async load() {
    this.renderFailure();
    const bookId = this.book.id;
    const status = await this.act('get_book_safety_status', { bookId }, '读取安全状态失败');
    if (!this.book || this.book.id !== bookId) return;
    if (status) {
      this.renderStatus(status);
      this.renderIssues(status.issues);
      this.loadedFor = bookId;
    }
    await this.loadBackups();
  },

  async loadBackups() {
    const list = await this.act('list_backups', {}, '读取备份列表失败');
    if (list) this.renderBackups(list);
  },

  renderStatus(s) {
    const latest = (entry) => (entry ? `${entry.name}（${localTime(entry.createdAt)}）` : '无');
    const rows = [
      ['数据目录', s.dataDir, 'data-dir'],
      ['本书目录', s.bookDir, 'book-dir'],
      ['最近手动备份', latest(s.latestManualBackup), 'latest-manual'],
      ['最近自动备份', latest(s.latestAutoBackup), 'latest-auto'],
      ['备份数量', `手动 ${s.manualBackups.length} 份 · 自动 ${s.autoBackups.length} 份`, 'backup-count'],
      ['章节历史版本', `${s.versionCount} 个`, 'version-count'],
      ['未保存草稿', `${s.draftCount} 份`, 'draft-count'],
    ];

    clear(this.status);
    for (const [label, value, key] of rows) {
      this.status.append(el('dt', {}, label), el('dd', { dataset: { status: key } }, value));
    }
  },

  renderIssues(issues) {
    clear(this.issues);
    this.issues.dataset.count = String(issues.length);
    if (!issues.length) {
      this.issues.append(el('li', { class: 'empty' }, '未发现问题：书籍文件与目录记录一致。'));
      return;
    }
    for (const issue of issues) {
      const error = issue.severity === 'error';
      this.issues.append(el('li', { class: `issue ${error ? 'issue-error' : 'issue-warning'}`, dataset: { severity: issue.severity } },
        el('span', { class: 'issue-badge' }, error ? '错误' : '警告'),
        el('span', { class: 'issue-message' }, issue.message),
        el('span', { class: 'meta issue-path' }, issue.path)));
    }
  },

  renderBackups(list) {
    clear(this.backups);
    this.backups.dataset.count = String(list.length);
    if (!list.length) {
      this.backups.append(el('li', { class: 'empty' }, '还没有备份。'));
      return;
    }
    for (const entry of list) {
      this.backups.append(el('li', { class: 'backup', dataset: { name: entry.name, kind: entry.kind } },
        el('div', { class: 'backup-info' },
          el('strong', { class: 'backup-name' }, entry.name),
          el('span', { class: 'meta' }, `${KIND_TEXT[entry.kind] || entry.kind} · ${backupOrigin(entry.name)} · ${localTime(entry.createdAt)}`)),
        el('button', { class: 'danger', dataset: { action: 'restore' }, onclick: () => this.restore(entry) }, '恢复')));
    }
  },

  async check() {
    const bookId = this.book.id;
    this.checkButton.disabled = true;
    try {
      const issues = await this.act('run_book_integrity_check', { bookId }, '完整性检查失败');
      if (issues && this.book && this.book.id === bookId) {
        this.renderIssues(issues);
        this.say(issues.length ? `检查完成，发现 ${issues.length} 个问题。` : '检查完成，未发现问题。');
      }
    } finally {
      this.checkButton.disabled = false;
    }
  },

  async create() {
    if (this.busy) return;
    this.busy = true;
    this.createButton.disabled = true;
    this.say('正在备份创作空间…');
    try {
      const message = await this.act('create_backup', {}, '备份失败');
      this.say(message === undefined ? '备份未完成。' : message);
      await this.load();
    } finally {
      this.busy = false;
      this.createButton.disabled = false;
    }
  },

  // One backup or restore at a time: a second click while one runs does nothing.
  async restore(entry) {
    if (this.busy) return;
    this.busy = true;
    try {
      await this.restoreFrom(entry);
    } finally {
      this.busy = false;
    }
  },

  async restoreFrom(entry) {
    const ok = await confirmDialog({
      title: '从备份恢复',
      danger: true,
      ok: '恢复',
      message: `确定从备份「${entry.name}」恢复吗？\n\n整个创作空间（所有书籍、数据库与设置）将被替换为该备份的内容。恢复前会先把当前内容另存为一份“恢复前”备份。`,
    });
    if (!ok) return;
    this.say('正在恢复…');
    const message = await this.act('restore_backup_by_name', { name: entry.name, kind: entry.kind }, '恢复失败');
    this.say(message === undefined ? '恢复未完成，当前数据未改变。' : message);
    // Every book's files and the database may have changed under every panel and view.
    if (message !== undefined) {
      this.workspace.notify('restored');
      this.app.restored();
    }
    await this.load();
  },

  // A command whose refusal is shown in the error bar under what was being done.
  async act(cmd, args, failed) {
    try {
      return await call(cmd, args, { quiet: true });
    } catch (err) {
      showError(`${failed}：${String(err && err.message ? err.message : err)}`);
      return undefined;
    }
  },

  // What was just done, at the top of the panel for a moment, then the panel's own note again.
  say(text) {
    this.note.textContent = text;
    setStatus(text);
    clearTimeout(this.noteTimer);
    this.noteTimer = setTimeout(() => { this.note.textContent = NOTE; }, STATUS_MS);
  },

  hide() {
    clearTimeout(this.noteTimer);
    this.note.textContent = NOTE;
  },
};
