// The writing panel of a book: its volumes and chapters on the left (only the rows in sight
// are built, so a book of thousands of chapters paints at once), the chapter editor beside it.
// Chapters move between volumes and up and down by buttons or by dragging; volumes likewise.
import { call, attempt } from '../lib/bridge.js';
import { el, clear, words, figure, trashIcon } from '../lib/dom.js';
import { confirmDialog, formDialog, promptDialog } from '../lib/dialog.js';
import { showError } from '../lib/notice.js';
import { Editor } from './editor.js';

export const CHAPTER_STATUS = [['draft', '草稿'], ['writing', '写作中'], ['completed', '已完成'], ['published', '已发布']];
export const chapterStatusText = (s) => (CHAPTER_STATUS.find(([v]) => v === s) || [s, s || '草稿'])[1];

const ROW = 32;        // px, every row of the catalog
const OVERSCAN = 8;    // rows built above and below the visible ones

export default {
  id: 'chapters',
  title: '章节写作',

  mount(root, { app }) {
    this.app = app;
    this.collapsed = new Set();
    this.rows = [];
    this.scroller = el('div', { class: 'catalog', id: 'catalog', tabindex: '0', 'aria-label': '目录' });
    this.spacer = el('div', { class: 'catalog-spacer' });
    this.scroller.append(this.spacer);
    this.scroller.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(this.scroller);
    this.summary = el('span', { class: 'meta' });
    this.editor = new Editor({
      onSaved: (chapter) => this.replaceChapter(chapter),
      onDeleted: () => this.load(),
      catalog: this,
    });
    root.append(el('div', { class: 'book-layout' },
      el('div', { class: 'catalog-column' },
        el('div', { class: 'catalog-head' },
          this.summary,
          el('button', { class: 'primary', id: 'new-volume', onclick: () => this.newVolume() }, '新建分卷')),
        this.scroller),
      this.editor.root));
  },

  open(book) {
    this.book = book;
    this.loaded = null;
    this.volumes = [];
    this.chapters = [];
    this.collapsed.clear();
    this.editor.close();
    this.build();
  },

  close() {
    this.editor.close();
  },

  async show(params = {}) {
    if (!this.loaded || this.loaded !== this.book.id) {
      await this.load();
      this.loaded = this.book.id;
    }
    if (params.chapterId) await this.select(params.chapterId);
  },

  canLeave() {
    return this.editor.canLeave();
  },

  onBookEvent(what) {
    if (what === 'changed' || what === 'restored') this.load();
  },

  async load() {
    if (!this.book) return;
    const bookId = this.book.id;
    const asked = performance.now();
    const list = await attempt(() => call('get_chapters', { bookId }));
    if (!list || !this.book || this.book.id !== bookId) return;
    const answered = performance.now();
    this.volumes = list.volumes;
    this.chapters = list.chapters;
    // Entries a hand edit made unreadable are left out of the list and named here.
    if (list.skipped && list.skipped.length) showError(list.skipped.join('\n'));
    this.build();
    this.editor.catalogChanged();
    this.scroller.dataset.buildMs = String(Math.round(performance.now() - answered));
    // How long the list took to reach the screen, for the start-up figures the tests report.
    requestAnimationFrame(() => {
      const painted = performance.now();
      this.scroller.dataset.paintMs = String(Math.round(painted - answered));
      this.scroller.dataset.loadMs = String(Math.round(painted - asked));
      this.scroller.dataset.loaded = String((Number(this.scroller.dataset.loaded) || 0) + 1);
    });
  },

  // The chapters of each volume. A chapter's own volumeId may be null while it sits in the
  // default volume; one naming no volume of the list is shown in a group of its own.
  groups() {
    const byVolume = new Map(this.volumes.map((v) => [v.id, []]));
    const stray = [];
    for (const c of this.chapters) {
      const list = byVolume.get(c.volumeId || 'default');
      (list || stray).push(c);
    }
    return { byVolume, stray };
  },

  build() {
    const { byVolume, stray } = this.groups();
    this.byVolume = byVolume;
    const rows = [];
    for (const volume of this.volumes) {
      const chapters = byVolume.get(volume.id);
      rows.push({ kind: 'volume', volume, chapters });
      if (!this.collapsed.has(volume.id)) chapters.forEach((chapter, index) => rows.push({ kind: 'chapter', chapter, volume, index, count: chapters.length }));
    }
    if (stray.length) {
      const volume = { id: null, title: '未归卷的章节' };
      rows.push({ kind: 'volume', volume, chapters: stray, stray: true });
      stray.forEach((chapter, index) => rows.push({ kind: 'chapter', chapter, volume, index, count: stray.length, stray: true }));
    }
    this.rows = rows;
    const total = this.chapters.reduce((n, c) => n + (c.wordCount || 0), 0);
    this.summary.textContent = `${this.volumes.length} 卷 · ${this.chapters.length} 章 · ${words(total)}`;
    this.spacer.style.height = `${rows.length * ROW}px`;
    if (!rows.length) this.spacer.replaceChildren(el('p', { class: 'empty pad' }, '还没有分卷，先新建一个分卷。'));
    this.paint();
  },

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => { this.frame = 0; this.paint(); });
  },

  paint() {
    if (!this.rows.length) return;
    const top = this.scroller.scrollTop;
    const height = this.scroller.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
    const last = Math.min(this.rows.length, Math.ceil((top + height) / ROW) + OVERSCAN);
    const nodes = [];
    for (let i = first; i < last; i += 1) {
      const node = this.rowNode(this.rows[i]);
      node.style.top = `${i * ROW}px`;
      nodes.push(node);
    }
    this.spacer.replaceChildren(...nodes);
  },

  rowNode(row) {
    if (row.kind === 'volume') return this.volumeRow(row);
    const { chapter, volume, index, count } = row;
    const active = this.editor.chapter && this.editor.chapter.id === chapter.id;
    const node = el('div', {
      class: `row chapter-row${active ? ' active' : ''}`,
      role: 'button',
      draggable: row.stray ? null : 'true',
      dataset: { chapterId: chapter.id, volumeId: volume.id || '' },
      title: chapter.note ? `备注：${chapter.note}` : null,
      onclick: (e) => { if (!e.target.closest('button')) this.select(chapter.id); },
    },
    el('span', { class: `dot status-${chapter.status}`, title: chapterStatusText(chapter.status) }),
    el('span', { class: 'row-title' }, chapter.title),
    chapter.note ? el('span', { class: 'note-mark', 'aria-label': '有备注' }, '✎') : null,
    el('span', { class: 'meta' }, chapter.targetWords ? `${figure(chapter.wordCount)}/${figure(chapter.targetWords)}` : figure(chapter.wordCount)),
    // A stray chapter can still be given a volume through its settings.
    el('span', { class: 'row-actions' },
      row.stray ? null : el('button', { class: 'icon', title: '上移', dataset: { action: 'up' }, disabled: index === 0, onclick: () => this.shiftChapter(row, -1) }, '↑'),
      row.stray ? null : el('button', { class: 'icon', title: '下移', dataset: { action: 'down' }, disabled: index === count - 1, onclick: () => this.shiftChapter(row, 1) }, '↓'),
      el('button', { class: 'icon', title: '章节设置', dataset: { action: 'settings' }, onclick: () => this.chapterSettings(chapter) }, '⚙')));
    this.dragSource(node, { chapter, volume });
    return node;
  },

  volumeRow(row) {
    const { volume, chapters } = row;
    const i = this.volumes.findIndex((v) => v.id === volume.id);
    const folded = this.collapsed.has(volume.id);
    const node = el('div', { class: 'row volume-row', dataset: { volumeId: volume.id || '' }, draggable: row.stray ? null : 'true' },
      el('button', { class: 'icon fold', title: folded ? '展开' : '收起', onclick: () => this.toggle(volume.id) }, folded ? '▸' : '▾'),
      el('strong', { class: 'row-title', title: volume.title }, volume.title),
      el('span', { class: 'meta' }, `${chapters.length} 章`),
      row.stray ? null : el('span', { class: 'row-actions' },
        el('button', { class: 'icon', title: '新建章节', dataset: { action: 'new-chapter' }, onclick: () => this.newChapter(volume) }, '＋'),
        el('button', { class: 'icon', title: '上移分卷', dataset: { action: 'up' }, disabled: i <= 0, onclick: () => this.shiftVolume(i, -1) }, '↑'),
        el('button', { class: 'icon', title: '下移分卷', dataset: { action: 'down' }, disabled: i === this.volumes.length - 1, onclick: () => this.shiftVolume(i, 1) }, '↓'),
        el('button', { class: 'icon', title: '重命名分卷', dataset: { action: 'rename' }, onclick: () => this.renameVolume(volume) }, '✎'),
        el('button', { class: 'icon danger', title: '删除分卷', 'aria-label': '删除分卷', dataset: { action: 'delete' }, onclick: () => this.removeVolume(volume) }, trashIcon())));
    if (!row.stray) this.dragSource(node, { volume });
    return node;
  },

  toggle(id) {
    if (this.collapsed.has(id)) this.collapsed.delete(id); else this.collapsed.add(id);
    this.build();
  },

  // ---------- dragging: a chapter onto a chapter (before it) or a volume (to its end); a volume onto a volume ----------

  dragSource(node, what) {
    node.addEventListener('dragstart', (e) => {
      this.dragging = what;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', what.chapter ? what.chapter.id : what.volume.id);
    });
    node.addEventListener('dragend', () => { this.dragging = null; });
    node.addEventListener('dragover', (e) => {
      if (!this.dragging) return;
      if (!this.dragging.chapter && !node.classList.contains('volume-row')) return;
      e.preventDefault();
      node.classList.add('drop-target');
    });
    node.addEventListener('dragleave', () => node.classList.remove('drop-target'));
    node.addEventListener('drop', (e) => {
      e.preventDefault();
      node.classList.remove('drop-target');
      const source = this.dragging;
      this.dragging = null;
      if (!source) return;
      if (source.chapter) this.moveChapter(source.chapter, what.volume.id, what.chapter ? what.chapter.id : null);
      else if (!what.chapter) this.moveVolume(source.volume.id, what.volume.id);
    });
  },

  // ---------- commands ----------

  async reorderChapters(ids) {
    return attempt(() => call('reorder_chapters', { bookId: this.book.id, ids }));
  },

  async shiftChapter(row, step) {
    const list = this.byVolume.get(row.volume.id).map((c) => c.id);
    const j = row.index + step;
    if (j < 0 || j >= list.length) return;
    [list[row.index], list[j]] = [list[j], list[row.index]];
    if (await this.reorderChapters(list) !== undefined) await this.load();
  },

  // Into another volume the back end appends at the end; the order is then set where it was dropped.
  async moveChapter(chapter, volumeId, beforeId) {
    if (beforeId === chapter.id) return;
    const fromVolume = chapter.volumeId || 'default';
    if (fromVolume !== volumeId) {
      const moved = await attempt(() => call('update_chapter', { id: chapter.id, bookId: this.book.id, data: { volumeId } }));
      if (!moved) { await this.load(); return; }
    }
    if (beforeId !== null || fromVolume === volumeId) {
      const ids = (this.byVolume.get(volumeId) || []).map((c) => c.id).filter((id) => id !== chapter.id);
      const at = beforeId === null ? ids.length : ids.indexOf(beforeId);
      ids.splice(at < 0 ? ids.length : at, 0, chapter.id);
      await this.reorderChapters(ids);
    }
    await this.load();
  },

  async shiftVolume(i, step) {
    const ids = this.volumes.map((v) => v.id);
    const j = i + step;
    if (j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    if (await attempt(() => call('reorder_volumes', { bookId: this.book.id, ids })) !== undefined) await this.load();
  },

  async moveVolume(id, beforeId) {
    if (id === beforeId) return;
    const ids = this.volumes.map((v) => v.id).filter((v) => v !== id);
    ids.splice(ids.indexOf(beforeId), 0, id);
    if (await attempt(() => call('reorder_volumes', { bookId: this.book.id, ids })) !== undefined) await this.load();
  },

  async newVolume() {
    const done = await promptDialog({
      title: '新建分卷', label: '分卷名称', value: `第${this.volumes.length + 1}卷`,
      submit: (title) => call('create_volume', { volume: { bookId: this.book.id, title } }, { quiet: true }),
    });
    if (done) await this.load();
  },

  async renameVolume(volume) {
    const done = await promptDialog({
      title: '重命名分卷', label: '分卷名称', value: volume.title,
      submit: (title) => (title === volume.title ? true
        : call('update_volume', { id: volume.id, bookId: this.book.id, data: { title } }, { quiet: true })),
    });
    if (done) await this.load();
  },

  async removeVolume(volume) {
    const yes = await confirmDialog({ title: '删除分卷', danger: true, ok: '删除', message: `确定删除分卷「${volume.title}」吗？` });
    if (!yes) return;
    if (await attempt(() => call('delete_volume', { id: volume.id, bookId: this.book.id })) !== undefined) await this.load();
  },

  async newChapter(volume) {
    if (!(await this.editor.canLeave())) return;
    const chapter = await promptDialog({
      title: '新建章节', label: '章节标题', value: `第${(this.byVolume.get(volume.id) || []).length + 1}章`,
      submit: (title) => call('create_chapter', { chapter: { bookId: this.book.id, volumeId: volume.id, title } }, { quiet: true }),
    });
    if (!chapter || chapter === true) return;
    await this.load();
    await this.select(chapter.id, { skipCheck: true });
  },

  async chapterSettings(chapter) {
    const volumes = this.volumes.map((v) => [v.id, v.title]);
    const current = this.volumes.some((v) => v.id === (chapter.volumeId || 'default')) ? chapter.volumeId || 'default' : '';
    if (!current) volumes.unshift(['', '（请选择分卷）']);
    const initial = { title: chapter.title, status: chapter.status || 'draft', note: chapter.note ?? '', targetWords: chapter.targetWords ?? null };
    const saved = await formDialog({
      title: '章节设置',
      fields: [
        { name: 'title', label: '标题', value: initial.title, maxlength: 200 },
        { name: 'status', label: '状态', type: 'select', options: CHAPTER_STATUS.some(([v]) => v === initial.status) ? CHAPTER_STATUS : [...CHAPTER_STATUS, [initial.status, initial.status]], value: initial.status },
        { name: 'targetWords', label: '目标字数', type: 'number', min: 0, step: 100, value: initial.targetWords ?? '', hint: '留空或填 0 表示不设目标' },
        { name: 'volumeId', label: '所在分卷', type: 'select', options: volumes, value: current },
        { name: 'note', label: '备注', type: 'textarea', rows: 3, value: initial.note, hint: '清空即删除备注' },
      ],
      validate: (v) => (!v.title.trim() ? '标题不能为空' : v.targetWords !== null && !(Number.isSafeInteger(v.targetWords) && v.targetWords >= 0) ? '目标字数应为不小于 0 的整数' : null),
      submit: async (v) => {
        const data = {};
        if (v.title.trim() !== initial.title) data.title = v.title.trim();
        if (v.status !== initial.status) data.status = v.status;
        if (v.note !== initial.note) data.note = v.note;        // blank clears it
        const target = v.targetWords || 0;                      // 0 clears it
        if (target !== (initial.targetWords || 0)) data.targetWords = target;
        if (v.volumeId && v.volumeId !== current) data.volumeId = v.volumeId;
        if (!Object.keys(data).length) return true;
        if (data.title !== undefined && this.editor.chapter?.id === chapter.id && this.editor.dirty) {
          throw new Error('正在编辑的章节有未保存的修改，请先保存再改标题');
        }
        const result = await call('update_chapter', { id: chapter.id, bookId: this.book.id, data }, { quiet: true });
        return result.chapter;
      },
    });
    if (saved && saved !== true) {
      this.editor.metaChanged(saved);
      await this.load();
    }
  },

  replaceChapter(chapter) {
    const i = this.chapters.findIndex((c) => c.id === chapter.id);
    if (i >= 0) this.chapters[i] = chapter;
    this.build();
  },

  find(id) {
    return this.chapters.find((c) => c.id === id) || null;
  },

  async select(id, { skipCheck = false } = {}) {
    if (this.editor.chapter && this.editor.chapter.id === id) return;
    if (!skipCheck && !(await this.editor.canLeave())) return;
    const chapter = this.find(id);
    if (!chapter) return;
    this.editor.open(this.book, chapter);
    this.reveal(id);
    this.paint();
  },

  reveal(id) {
    const i = this.rows.findIndex((r) => r.kind === 'chapter' && r.chapter.id === id);
    if (i < 0) return;
    const top = i * ROW;
    if (top < this.scroller.scrollTop || top + ROW > this.scroller.scrollTop + this.scroller.clientHeight) {
      this.scroller.scrollTop = Math.max(0, top - this.scroller.clientHeight / 3);
    }
  },
};
