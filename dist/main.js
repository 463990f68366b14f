// 砚舟 front end: starts the views, switches between them, and shows back-end events in the
// status line.
import { on } from './lib/bridge.js';
import { el } from './lib/dom.js';
import { initNotices, setStatus, showError, clearError, clearStatus } from './lib/notice.js';
import { startAutoBackups } from './lib/auto_backup.js';
import { views } from './views/index.js';

const app = {
  current: null,
  entries: new Map(),

  start() {
    const host = document.getElementById('views');
    const nav = document.getElementById('nav');
    for (const view of views) {
      const root = el('section', { class: 'view', id: `view-${view.id}`, hidden: true });
      host.append(root);
      const tab = view.nav ? el('button', { class: 'nav-tab', dataset: { view: view.id }, onclick: () => this.go(view.id) }, view.title) : null;
      if (tab) nav.append(tab);
      const entry = { view, root, tab, ready: null };
      this.entries.set(view.id, entry);
      if (!view.module) this.ready(entry);
    }
  },

  // Loads (once) and mounts a view.
  ready(entry) {
    entry.ready ||= (async () => {
      if (entry.view.module) entry.view = (await entry.view.module()).default;
      entry.view.mount(entry.root, this);
    })();
    return entry.ready;
  },

  // Switches to a view unless the one shown refuses to be left (unsaved text).
  async go(id, params = {}) {
    const next = this.entries.get(id);
    if (!next) return;
    try {
      await this.ready(next);
    } catch (err) {
      next.ready = null;
      showError(`无法载入页面模块：${err && err.message ? err.message : err}`);
      return;
    }
    const cur = this.current && this.entries.get(this.current);
    if (cur && cur !== next) {
      if (cur.view.canLeave && !(await cur.view.canLeave())) return;
      await cur.view.hide?.();
      cur.root.hidden = true;
    }
    // An error, and a status, concerned the view left behind.
    if (cur !== next) {
      clearError();
      clearStatus();
    }
    this.current = id;
    next.root.hidden = false;
    for (const { tab } of this.entries.values()) tab?.classList.toggle('active', tab === next.tab);
    await next.view.show?.(params);
  },

  openBook(book, { chapterId, panel } = {}) {
    this.book = book;
    return this.go('book', { book, chapterId, panel });
  },

  // The workspace was replaced by a restore: every view that is loaded reads its data again.
  restored() {
    for (const { view, ready } of this.entries.values()) if (ready) view.onRestored?.();
  },
};

// Back-end events that the author may want to notice, told in words in the status line (the
// panels show the rest themselves; no event names or ids reach the author).
const EVENT_NOTES = {
  'book-dir-changed': '书籍目录已更新',
  'outline-workshop-changed': '大纲已更新',
  'terminal-exit': '终端已退出',
};

function showEvent(_payload, message) {
  const note = EVENT_NOTES[message.event];
  if (note) setStatus(`${new Date().toLocaleTimeString('zh-CN', { hour12: false })} ${note}`);
}

// A status cut to one line in its bar keeps its whole text as its tooltip.
new MutationObserver((changes) => {
  for (const { target } of changes) {
    const node = target.nodeType === Node.TEXT_NODE ? target.parentElement : target;
    if (node && node.matches('.toolbar > .grow, .toolbar > .save-state, .editor-bar > .save-state')) node.title = node.textContent;
  }
}).observe(document.getElementById('views'), { subtree: true, childList: true, characterData: true });

initNotices();
app.start();
app.go('library');
if (new URLSearchParams(location.search).get('payment_return') === '1') {
  const notice = document.getElementById('notice');
  notice.textContent = '支付流程已返回';
  notice.hidden = false;
}
for (const name of Object.keys(EVENT_NOTES)) on(name, showEvent).catch(() => {});
startAutoBackups();
