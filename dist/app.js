// 砚舟前端：书架、分卷与章节目录、章节编辑器，以及事件提示行。
'use strict';

const $ = (id) => document.getElementById(id);

const state = {
  books: [],
  editingBookId: null,
  book: null,          // 当前打开的书
  volumes: [],
  chapters: [],
  chapter: null,       // 正在编辑的章节
  dirty: false,
  coverBookId: null,
};

const STATUS_TEXT = { draft: '草稿', writing: '连载中', completed: '已完结' };

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

function showError(err) {
  $('error').textContent = err ? `出错了：${err}` : '';
}

async function run(action) {
  try {
    showError('');
    return await action();
  } catch (err) {
    showError(err);
    return undefined;
  }
}

function countWords(text) {
  return text.replace(/\s/g, '').length;
}

// ---------- 书架 ----------

async function loadBooks() {
  const books = await run(() => api.getBooks());
  if (!books) return;
  state.books = books;
  renderBooks();
}

function renderBooks() {
  const list = $('books');
  list.replaceChildren();
  $('books-empty').hidden = state.books.length > 0;
  for (const book of state.books) {
    const cover = el('div', { class: 'cover' });
    if (book.coverData) cover.append(el('img', { src: book.coverData, alt: '封面' }));
    else cover.textContent = (book.title || '书').slice(0, 1);
    const meta = [book.genre, book.author, `${book.wordCount} 字`, `${book.chapterCount} 章`, STATUS_TEXT[book.status] || book.status]
      .filter((x) => x !== null && x !== undefined && x !== '').join(' · ');
    list.append(el('article', { class: 'card book' },
      cover,
      el('div', { class: 'book-info' },
        el('h3', { title: book.title }, book.title),
        el('span', { class: 'meta' }, meta),
        book.description ? el('span', { class: 'meta' }, book.description) : null,
        el('div', { class: 'book-actions' },
          el('button', { class: 'link', onclick: () => openBook(book) }, '打开'),
          el('button', { class: 'link', onclick: () => editBook(book) }, '编辑'),
          el('button', { class: 'link', onclick: () => pickCover(book) }, '封面'),
          el('button', { class: 'link danger', onclick: () => removeBook(book) }, '删除')))));
  }
}

function showBookForm(book) {
  const form = $('book-form');
  state.editingBookId = book ? book.id : null;
  $('book-form-title').textContent = book ? '编辑书籍' : '新建书籍';
  form.title.value = book ? book.title : '';
  form.genre.value = book && book.genre ? book.genre : '';
  form.author.value = book && book.author ? book.author : '';
  form.targetWords.value = book && book.targetWords != null ? book.targetWords : '';
  form.status.value = book && book.status ? book.status : 'draft';
  form.description.value = book && book.description ? book.description : '';
  form.hidden = false;
  form.title.focus();
}

function editBook(book) { showBookForm(book); }

async function submitBookForm(event) {
  event.preventDefault();
  const form = $('book-form');
  const data = {
    title: form.title.value.trim(),
    genre: form.genre.value.trim(),
    author: form.author.value.trim(),
    description: form.description.value.trim(),
    status: form.status.value,
  };
  if (form.targetWords.value !== '') data.targetWords = Number.parseInt(form.targetWords.value, 10);
  if (!data.title) { showError('书名不能为空'); return; }
  const done = await run(() => state.editingBookId ? api.updateBook(state.editingBookId, data) : api.createBook(data));
  if (done === undefined) return;
  form.hidden = true;
  await loadBooks();
}

async function removeBook(book) {
  const yes = await run(() => api.ask(`确定删除《${book.title}》吗？书中的所有章节都会被删除。`, '删除书籍'));
  if (!yes) return;
  if (await run(() => api.deleteBook(book.id)) === undefined) return;
  await loadBooks();
}

function pickCover(book) {
  state.coverBookId = book.id;
  $('cover-input').value = '';
  $('cover-input').click();
}

async function uploadCover() {
  const file = $('cover-input').files[0];
  if (!file || !state.coverBookId) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (await run(() => api.uploadCover(state.coverBookId, bytes)) === undefined) return;
  await loadBooks();
}

// ---------- 一本书：分卷与章节 ----------

async function openBook(book) {
  if (state.book) run(() => api.stopWatching(state.book.id));
  state.book = book;
  state.chapter = null;
  $('book-title').textContent = book.title;
  $('shelf').hidden = true;
  $('book').hidden = false;
  showEditor(null);
  await loadChapters();
  run(() => api.startWatching(book.id));
}

async function backToShelf() {
  if (!(await confirmLeave())) return;
  if (state.book) run(() => api.stopWatching(state.book.id));
  state.book = null;
  state.chapter = null;
  $('book').hidden = true;
  $('shelf').hidden = false;
  await loadBooks();
}

async function loadChapters() {
  if (!state.book) return;
  const list = await run(() => api.getChapters(state.book.id));
  if (!list) return;
  state.volumes = list.volumes;
  state.chapters = list.chapters;
  renderCatalog();
}

function chaptersOf(volumeId) {
  // 未分卷的章节 volumeId 为 null，它们位于 id 为 default 的卷中。
  return state.chapters.filter((c) => (c.volumeId || 'default') === volumeId);
}

function renderCatalog() {
  const nav = $('catalog');
  nav.replaceChildren();
  if (state.volumes.length === 0) nav.append(el('p', { class: 'empty' }, '还没有分卷，先新建一个分卷。'));
  for (const volume of state.volumes) {
    const items = chaptersOf(volume.id).map((chapter) => el('li', {
      class: state.chapter && state.chapter.id === chapter.id ? 'active' : '',
      onclick: () => selectChapter(chapter.id),
    }, el('span', {}, chapter.title), el('span', { class: 'meta' }, `${chapter.wordCount} 字`)));
    nav.append(el('div', { class: 'volume' },
      el('div', { class: 'volume-head' },
        el('strong', {}, volume.title),
        el('button', { class: 'link', title: '新建章节', onclick: () => newChapter(volume) }, '＋章节'),
        el('button', { class: 'link', title: '重命名分卷', onclick: () => renameVolume(volume) }, '改名'),
        el('button', { class: 'link danger', title: '删除分卷', onclick: () => removeVolume(volume) }, '删除')),
      items.length ? el('ul', {}, ...items) : el('p', { class: 'meta' }, '暂无章节')));
  }
}

function askText(message, initial) {
  const value = window.prompt(message, initial || '');
  return value === null ? null : value.trim();
}

async function newVolume() {
  const title = askText('新分卷的名称', `第${state.volumes.length + 1}卷`);
  if (!title) return;
  if (await run(() => api.createVolume(state.book.id, title)) === undefined) return;
  await loadChapters();
}

async function renameVolume(volume) {
  const title = askText('分卷的新名称', volume.title);
  if (!title || title === volume.title) return;
  if (await run(() => api.updateVolume(volume.id, state.book.id, { title })) === undefined) return;
  await loadChapters();
}

async function removeVolume(volume) {
  const yes = await run(() => api.ask(`确定删除分卷「${volume.title}」吗？`, '删除分卷'));
  if (!yes) return;
  if (await run(() => api.deleteVolume(volume.id, state.book.id)) === undefined) return;
  await loadChapters();
}

async function newChapter(volume) {
  const title = askText('新章节的标题', `第${chaptersOf(volume.id).length + 1}章`);
  if (!title) return;
  const chapter = await run(() => api.createChapter(state.book.id, volume.id, title));
  if (!chapter) return;
  await loadChapters();
  await selectChapter(chapter.id);
}

// ---------- 编辑器 ----------

function showEditor(chapter) {
  $('editor').hidden = !chapter;
  $('editor-empty').hidden = !!chapter;
  if (!chapter) return;
  $('chapter-title').value = chapter.title;
  $('chapter-content').value = chapter.content;
  $('save-state').textContent = '';
  state.dirty = false;
  updateWordCount();
}

async function confirmLeave() {
  if (!state.dirty) return true;
  return !!(await run(() => api.invoke('plugin:dialog|ask', {
    message: '当前章节有未保存的修改，确定放弃吗？', title: '未保存', kind: 'warning', yesLabel: '放弃修改', noLabel: '继续编辑',
  })));
}

async function selectChapter(id) {
  if (state.chapter && state.chapter.id === id) return;
  if (!(await confirmLeave())) return;
  state.chapter = state.chapters.find((c) => c.id === id) || null;
  showEditor(state.chapter);
  renderCatalog();
}

function updateWordCount() {
  $('word-count').textContent = `${countWords($('chapter-content').value)} 字`;
}

async function saveChapter() {
  if (!state.chapter) return;
  const data = { title: $('chapter-title').value.trim() || state.chapter.title, content: $('chapter-content').value };
  $('save-state').textContent = '正在保存……';
  const result = await run(() => api.updateChapter(state.chapter.id, data, state.chapter.bookId));
  if (!result) { $('save-state').textContent = '保存失败'; return; }
  state.dirty = false;
  const delta = result.wordDelta;
  $('save-state').textContent = `已保存 ${new Date().toLocaleTimeString('zh-CN')}（${delta >= 0 ? '+' : ''}${delta} 字）`;
  const id = state.chapter.id;
  await loadChapters();
  state.chapter = state.chapters.find((c) => c.id === id) || result.chapter;
  renderCatalog();
}

async function removeChapter() {
  if (!state.chapter) return;
  const yes = await run(() => api.ask(`确定删除章节「${state.chapter.title}」吗？`, '删除章节'));
  if (!yes) return;
  if (await run(() => api.deleteChapter(state.chapter.id, state.chapter.bookId)) === undefined) return;
  state.chapter = null;
  state.dirty = false;
  showEditor(null);
  await loadChapters();
}

// ---------- 事件 ----------

const WATCHED_EVENTS = [
  'book-dir-changed', 'outline-workshop-changed', 'chat-stream', 'terminal-output', 'terminal-exit',
  'aiskill-stream-chunk', 'aiskill-stream-done', 'aiskill-stream-error',
];

function showEvent(event) {
  let payload = JSON.stringify(event.payload);
  if (payload && payload.length > 80) payload = payload.slice(0, 80) + '…';
  $('events').textContent = `${new Date().toLocaleTimeString('zh-CN')} 收到事件 ${event.event}：${payload}`;
  if (event.event === 'book-dir-changed' && state.book && event.payload === state.book.id && !state.dirty) loadChapters();
}

async function listenEvents() {
  for (const name of WATCHED_EVENTS) await run(() => api.listen(name, showEvent));
}

// ---------- 启动 ----------

function init() {
  $('new-book-toggle').addEventListener('click', () => showBookForm(null));
  $('book-form').addEventListener('submit', submitBookForm);
  $('book-form-cancel').addEventListener('click', () => { $('book-form').hidden = true; });
  $('cover-input').addEventListener('change', uploadCover);
  $('back-to-shelf').addEventListener('click', backToShelf);
  $('new-volume').addEventListener('click', newVolume);
  $('save-chapter').addEventListener('click', saveChapter);
  $('delete-chapter').addEventListener('click', removeChapter);
  $('chapter-content').addEventListener('input', () => { state.dirty = true; updateWordCount(); });
  $('chapter-title').addEventListener('input', () => { state.dirty = true; });
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === 's') { e.preventDefault(); saveChapter(); }
  });
  if (new URLSearchParams(location.search).get('payment_return') === '1') {
    $('notice').textContent = '支付流程已返回';
    $('notice').hidden = false;
  }
  listenEvents();
  loadBooks();
}

init();
