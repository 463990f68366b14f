// The shelf: every book with its cover, searched and sorted by the back end; the chapter
// written most recently, to continue where the author left off; creating, editing and
// deleting books, covers, and opening or showing a book's folder in the file manager.
// Covers are read by the page from their files (the local-file scheme), never carried in the
// list, so a shelf of large pictures loads as fast as one without.
import { call, attempt, localFileUrl } from '../lib/bridge.js';
import { el, clear, debounce, words, figure, localTime, pickImage } from '../lib/dom.js';
import { confirmDialog, formDialog } from '../lib/dialog.js';
import { showError, setStatus } from '../lib/notice.js';
import { pictureBytes, megabytes, COVER, PICTURE_DRAW_MAX_BYTES, PICTURE_SHRINK_MAX_BYTES } from '../lib/picture.js';

export const BOOK_STATUS = [['draft', '草稿'], ['writing', '连载中'], ['completed', '已完结']];
const statusText = (s) => (BOOK_STATUS.find(([v]) => v === s) || [s, s])[1];

const SORTS = [
  ['updated_at:desc', '最近更新'],
  ['title:asc', '书名 A→Z'],
  ['created_at:desc', '最新创建'],
  ['created_at:asc', '最早创建'],
  ['word_count:desc', '字数最多'],
  ['word_count:asc', '字数最少'],
];

// The same keys and directions as sort_books, for a search result (which comes newest first).
function sortLocally(books, sortBy, order) {
  const key = { title: (b) => b.title, created_at: (b) => b.createdAt, word_count: (b) => b.wordCount }[sortBy] || ((b) => b.updatedAt);
  const cmp = (a, b) => {
    const x = key(a); const y = key(b);
    return typeof x === 'number' ? x - y : x < y ? -1 : x > y ? 1 : 0;
  };
  return books.map((b, i) => [b, i]).sort(([a, i], [b, j]) => (order === 'asc' ? cmp(a, b) : cmp(b, a)) || i - j).map(([b]) => b);
}

export default {
  id: 'library',
  title: '书架',
  nav: true,

  mount(root, app) {
    this.app = app;
    this.search = el('input', { type: 'search', class: 'search', placeholder: '搜索书名、简介或作者', 'aria-label': '搜索书籍' });
    this.sort = el('select', { 'aria-label': '排序' }, SORTS.map(([v, t]) => el('option', { value: v }, t)));
    this.list = el('div', { class: 'books', id: 'books' });
    this.empty = el('p', { class: 'empty', hidden: true });
    this.recent = el('div', { class: 'recent', hidden: true });
    const refresh = debounce(() => this.load(), 200);
    this.search.addEventListener('input', refresh);
    this.sort.addEventListener('change', () => this.load());
    root.append(
      el('div', { class: 'toolbar' },
        el('h2', {}, '我的书架'),
        this.search, this.sort,
        el('button', { class: 'primary', id: 'new-book', onclick: () => this.editBook(null) }, '新建书籍')),
      this.recent, this.list, this.empty);
  },

  async show() {
    await this.load();
    this.loadRecent();
  },

  async load() {
    const query = this.search.value.trim();
    const [sortBy, order] = this.sort.value.split(':');
    const ticket = (this.ticket = (this.ticket || 0) + 1);
    const books = await attempt(() => (query
      ? call('search_books', { query }).then((list) => sortLocally(list, sortBy, order))
      : this.sort.value === SORTS[0][0] ? call('get_books') : call('sort_books', { sortBy, order })));
    if (!books || ticket !== this.ticket) return;
    // When the list's data arrived, for the figures of the window benchmark.
    this.list.dataset.answeredAt = String(performance.now());
    this.books = books;
    this.render(query);
  },

  async loadRecent() {
    // Reads every chapter file of the library, so it comes after the list is on screen.
    const entry = await call('get_recent_writing_entry', {}, { quiet: true }).catch(() => null);
    clear(this.recent);
    this.recent.hidden = !entry;
    if (!entry) return;
    this.recent.append(
      el('span', { class: 'recent-label' }, '继续写作'),
      el('strong', {}, `《${entry.bookTitle}》`),
      el('span', {}, entry.chapterTitle),
      el('span', { class: 'meta' }, `${words(entry.wordCount)} · ${localTime(entry.updatedAt)}`),
      el('button', { class: 'primary', id: 'continue-writing', onclick: () => this.continueWriting(entry) }, '继续'));
  },

  async continueWriting(entry) {
    const book = (this.books || []).find((b) => b.id === entry.bookId)
      || (await attempt(() => call('get_books')) || []).find((b) => b.id === entry.bookId);
    if (book) this.app.openBook(book, { chapterId: entry.chapterId });
  },

  render(query) {
    clear(this.list);
    // Cover pictures already loaded are moved into the new cards rather than read and decoded again.
    const pictures = this.pictures || new Map();
    this.pictures = new Map();
    this.empty.hidden = this.books.length > 0;
    this.empty.textContent = query ? `没有找到与“${query}”相关的书。` : '书架还是空的，先新建一本书吧。';
    for (const book of this.books) this.list.append(this.card(book, pictures));
    this.list.dataset.count = String(this.books.length);
    this.list.dataset.rendered = String((Number(this.list.dataset.rendered) || 0) + 1);
    if (!this.list.dataset.firstPaintMs) requestAnimationFrame(() => { this.list.dataset.firstPaintMs = String(Math.round(performance.now())); });
  },

  card(book, pictures = new Map()) {
    const cover = el('div', { class: 'cover' });
    const letter = Array.from(book.title || '书')[0];
    let oversized = null;
    const oversize = book.coverFile && book.coverSize > PICTURE_DRAW_MAX_BYTES;
    if (oversize) {
      // Decoding it would hold up the page each time the shelf is shown: left undrawn unless its
      // thumbnail stands in. The file itself stays large (backups), so shrinking it is offered either way.
      oversized = el('span', { class: 'meta cover-note' },
        book.coverThumb ? null : `封面图片过大（${megabytes(book.coverSize)} MB），未显示。`,
        el('button', { class: 'link', dataset: { action: 'shrink-cover' }, onclick: () => this.shrinkCover(book) }, '缩小封面'));
    }
    if (oversize && !book.coverThumb) {
      cover.textContent = letter;
    } else if (book.coverFile) {
      // The back end's small copy when there is one: a full cover costs a decode per card in sight.
      // The stamp makes a replaced cover load anew; pictures out of sight load when scrolled to.
      const src = `${localFileUrl(book.coverThumb || book.coverFile)}?v=${encodeURIComponent(book.updatedAt || '')}`;
      let img = pictures.get(src);
      if (!img) {
        // A thumbnail is small: decoded for the frame that draws it rather than on the decoding
        // threads, which a busy machine starves.
        img = el('img', { src, alt: '封面', loading: 'lazy', decoding: book.coverThumb ? 'sync' : 'async' });
        // Reused pictures sit in a later card's box than the one they were made for.
        img.addEventListener('error', () => { const box = img.parentNode; img.remove(); if (box) box.textContent = letter; this.pictures.delete(src); }, { once: true });
      }
      this.pictures.set(src, img);
      cover.append(img);
    } else {
      cover.textContent = letter;
    }
    // Each part whole on its line: a line never breaks between a figure and its unit.
    const whole = (text) => el('span', { class: 'nowrap' }, text);
    const meta = [book.genre, book.author, whole(words(book.wordCount)), whole(`${figure(book.chapterCount)} 章`), whole(statusText(book.status))]
      .filter((x) => x !== null && x !== undefined && x !== '')
      .flatMap((x, i) => (i ? [' · ', x] : [x]));
    return el('article', { class: 'card book', dataset: { bookId: book.id } },
      cover,
      el('div', { class: 'book-info' },
        el('h3', { title: book.title }, book.title),
        el('span', { class: 'meta' }, meta),
        book.targetWords ? el('span', { class: 'meta nowrap' }, `目标 ${words(book.targetWords)}`) : null,
        book.description ? el('span', { class: 'meta clamp' }, book.description) : null,
        oversized,
        el('div', { class: 'book-actions' },
          el('button', { class: 'link', dataset: { action: 'open' }, onclick: () => this.app.openBook(book) }, '打开'),
          el('button', { class: 'link', dataset: { action: 'edit' }, onclick: () => this.editBook(book) }, '编辑'),
          el('button', { class: 'link', dataset: { action: 'cover' }, onclick: () => this.pickCover(book) }, '封面'),
          el('button', { class: 'link', dataset: { action: 'folder' }, title: '用文件管理器打开本书的文件夹', onclick: () => attempt(() => call('open_book_folder', { bookId: book.id })) }, '文件夹'),
          el('button', { class: 'link', dataset: { action: 'reveal' }, title: '在文件管理器中选中本书的文件夹', onclick: () => this.revealFolder(book) }, '定位'),
          el('button', { class: 'link danger', dataset: { action: 'delete' }, onclick: () => this.removeBook(book) }, '删除'))));
  },

  async editBook(book) {
    const initial = {
      title: book ? book.title : '',
      genre: book?.genre ?? '',
      author: book?.author ?? '',
      targetWords: book?.targetWords ?? null,
      status: book?.status ?? 'draft',
      description: book?.description ?? '',
    };
    const done = await formDialog({
      title: book ? '编辑书籍' : '新建书籍',
      fields: [
        { name: 'title', label: '书名', value: initial.title, maxlength: 200 },
        { name: 'genre', label: '类型', value: initial.genre, placeholder: '如：玄幻、都市' },
        { name: 'author', label: '作者', value: initial.author },
        { name: 'targetWords', label: '目标字数', type: 'number', min: 0, step: 1000, value: initial.targetWords ?? '' },
        { name: 'status', label: '状态', type: 'select', options: BOOK_STATUS, value: initial.status },
        { name: 'description', label: '简介', type: 'textarea', value: initial.description },
      ],
      validate: (v) => {
        if (!v.title.trim()) return '书名不能为空';
        // The book command keeps a stored target when none is sent: say so instead of ignoring it.
        if (v.targetWords === null && initial.targetWords !== null) return '目标字数设置后不能清空，可改为 0';
        if (v.targetWords !== null && !(Number.isSafeInteger(v.targetWords) && v.targetWords >= 0)) return '目标字数应为不小于 0 的整数';
        return null;
      },
      submit: async (v) => {
        const data = {};
        // Only what changed is sent, so an untouched empty field stays as it is stored.
        for (const key of Object.keys(initial)) {
          const value = typeof v[key] === 'string' && key !== 'description' ? v[key].trim() : v[key];
          if (value !== initial[key] && !(value === '' && initial[key] === null)) data[key] = value;
        }
        if (book) {
          if (Object.keys(data).length) await call('update_book', { id: book.id, data }, { quiet: true });
        } else {
          await call('create_book', { book: data }, { quiet: true });
        }
        return true;
      },
    });
    if (done) await this.load();
  },

  // The book's folder shown selected in the file manager.
  async revealFolder(book) {
    await attempt(async () => {
      this.dataDir ||= await call('aiskill_get_data_dir');
      await call('reveal_path', { path: `${this.dataDir}/books/${book.id}` });
    });
  },

  async pickCover(book) {
    const file = await pickImage();
    if (!file) return;
    await this.setCover(book, file);
  },

  // The stored picture, read through the local-file scheme and scaled down like a picked one.
  async shrinkCover(book) {
    let file;
    try {
      const response = await fetch(localFileUrl(book.coverFile));
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      file = new File([await response.blob()], `《${book.title}》的封面`);
    } catch (err) {
      showError(`读取封面图片失败：${err.message}`);
      return false;
    }
    return this.setCover(book, file, { maxBytes: PICTURE_SHRINK_MAX_BYTES });
  },

  async setCover(book, file, options) {
    setStatus('正在处理封面图片…', { hold: true });
    let bytes;
    try {
      bytes = await pictureBytes(file, COVER, options);
    } catch (err) {
      setStatus('封面未更改');
      showError(err.message);
      return false;
    }
    if (await attempt(() => call('upload_cover', { bookId: book.id, bytes })) === undefined) return false;
    setStatus(`《${book.title}》的封面已更新`);
    await this.load();
    return true;
  },

  async removeBook(book) {
    const yes = await confirmDialog({
      title: '删除书籍', danger: true, ok: '删除',
      message: `确定删除《${book.title}》吗？书中的所有分卷、章节和历史版本都会被删除，且无法恢复。`,
    });
    if (!yes) return;
    if (await attempt(() => call('delete_book', { id: book.id })) === undefined) return;
    if (this.app.book && this.app.book.id === book.id) this.app.book = null;
    await this.load();
    this.loadRecent();
  },
};
