// One open book: its title, the panels that work on it (writing, planning, and whatever panel
// modules views/panels.js lists), and watching its folder for changes made outside the window.
import { call, attempt, on } from '../lib/bridge.js';
import { el } from '../lib/dom.js';
import { clearError, clearStatus } from '../lib/notice.js';
import { bookPanels } from './panels.js';

export default {
  id: 'book',
  title: '书籍',
  nav: false,

  mount(root, app) {
    this.app = app;
    this.titleNode = el('h2', { id: 'book-title' });
    this.tabs = el('nav', { class: 'tabs', 'aria-label': '书籍面板' });
    this.body = el('div', { class: 'panel-host' });
    root.append(
      el('div', { class: 'toolbar' },
        el('button', { id: 'back-to-shelf', onclick: () => app.go('library') }, '← 返回书架'),
        this.titleNode, this.tabs),
      this.body);
    this.panels = bookPanels.map((panel) => {
      const section = el('section', { class: 'panel', id: `panel-${panel.id}`, hidden: true });
      this.body.append(section);
      panel.mount(section, { app, workspace: this });
      const tab = el('button', { class: 'tab', dataset: { panel: panel.id }, onclick: () => this.select(panel.id) }, panel.title);
      this.tabs.append(tab);
      return { panel, section, tab };
    });
    on('book-dir-changed', (bookId) => { if (this.book && bookId === this.book.id) this.notify('changed'); });
    on('outline-workshop-changed', (bookId) => { if (this.book && bookId === this.book.id) this.notify('outline-changed'); });
  },

  // params: { book, chapterId?, panel? }
  async show(params = {}) {
    const book = params.book || this.book;
    if (!book) { this.app.go('library'); return; }
    if (!this.book || this.book.id !== book.id) {
      if (this.book) attempt(() => call('stop_watching_book', { bookId: this.book.id }));
      this.book = book;
      this.app.book = book;
      for (const p of this.panels) p.panel.open?.(book);
      attempt(() => call('start_watching_book', { bookId: book.id }));
    }
    this.titleNode.textContent = `《${book.title}》`;
    await this.select(params.panel || this.active || this.panels[0].panel.id, params);
  },

  async canLeave() {
    const p = this.panels.find((x) => x.panel.id === this.active);
    return p && p.panel.canLeave ? p.panel.canLeave() : true;
  },

  async hide() {
    if (this.book) attempt(() => call('stop_watching_book', { bookId: this.book.id }));
    for (const p of this.panels) {
      if (p.panel.id === this.active) p.panel.hide?.();
      p.panel.close?.();
    }
    this.book = null;
    this.active = null;
  },

  async select(id, params = {}) {
    const next = this.panels.find((p) => p.panel.id === id) || this.panels[0];
    if (this.active && this.active !== next.panel.id) {
      const cur = this.panels.find((p) => p.panel.id === this.active);
      if (cur.panel.canLeave && !(await cur.panel.canLeave())) return;
    }
    if (this.active !== next.panel.id) {
      this.panels.find((p) => p.panel.id === this.active)?.panel.hide?.();
      clearError();
      clearStatus();
    }
    this.active = next.panel.id;
    for (const p of this.panels) {
      p.section.hidden = p !== next;
      p.tab.classList.toggle('active', p === next);
    }
    await next.panel.show?.(params);
  },

  notify(what) {
    for (const p of this.panels) p.panel.onBookEvent?.(what);
  },

  // After a restore the book's own record (its title) is read again; the panels were told.
  async onRestored() {
    if (!this.book) return;
    const id = this.book.id;
    const books = await call('get_books', {}, { quiet: true, background: true }).catch(() => null);
    const fresh = books && books.find((b) => b.id === id);
    if (!fresh || !this.book || this.book.id !== id) return;
    this.book = fresh;
    this.app.book = fresh;
    this.titleNode.textContent = `《${fresh.title}》`;
  },
};

