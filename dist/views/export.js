// Exporting the open book, one of its volumes or one chapter as plain text, Markdown or PDF,
// to a file the author picks in the system's save dialog.
import { call } from '../lib/bridge.js';
import { el, clear } from '../lib/dom.js';
import { setStatus, showError } from '../lib/notice.js';

const FORMATS = [
  ['txt', 'TXT 纯文本', 'TXT 文本'],
  ['md', 'Markdown', 'Markdown 文档'],
  ['pdf', 'PDF', 'PDF 文档'],
];
const MODES = [['book', '整本书'], ['volume', '指定分卷'], ['chapter', '指定章节']];

// A file name the save dialog can start from; the back end still checks the chosen path.
function suggestedName(title, format) {
  const cleaned = String(title || '').replace(/[/\\:*?"<>|\u0000-\u001f]/g, '').trim();
  // A file name holds at most 255 bytes; 60 characters of Chinese stay well inside.
  const stem = Array.from(cleaned).slice(0, 60).join('') || '导出';
  return `${stem}.${format}`;
}

function errorText(err) {
  return String(err && err.message ? err.message : err);
}

export default {
  id: 'export',
  title: '导出',

  mount(root) {
    this.modeSelect = el('select', { id: 'export-mode', 'aria-label': '导出范围', onchange: () => this.renderTargets() },
      MODES.map(([value, label]) => el('option', { value }, label)));
    this.targetSelect = el('select', { id: 'export-target', 'aria-label': '导出对象' });
    this.targetLabel = el('label', { class: 'export-field' }, '选择', this.targetSelect);
    this.formatSelect = el('select', { id: 'export-format', 'aria-label': '导出格式' },
      FORMATS.map(([value, label]) => el('option', { value }, label)));
    this.runButton = el('button', { class: 'primary', id: 'export-run', onclick: () => this.run() }, '导出…');
    this.result = el('p', { class: 'meta', id: 'export-result' }, '导出的文件保存到你在对话框中选择的位置。');
    root.append(el('section', { class: 'card export-card' },
      el('h3', { class: 'section-title' }, '导出作品'),
      el('div', { class: 'export-form' },
        el('label', { class: 'export-field' }, '范围', this.modeSelect),
        this.targetLabel,
        el('label', { class: 'export-field' }, '格式', this.formatSelect),
        this.runButton),
      this.result));
  },

  open(book) {
    this.book = book;
    this.volumes = [];
    this.chapters = [];
    this.loadedFor = null;
    this.renderTargets();
  },

  async show() {
    if (this.loadedFor !== this.book.id) await this.load();
  },

  onBookEvent(what) {
    if (what === 'changed' || what === 'restored') this.loadedFor = null;
  },

  async load() {
    const bookId = this.book.id;
    let list;
    try {
      list = await call('get_chapters', { bookId }, { quiet: true });
    } catch (err) {
      showError(`读取目录失败：${errorText(err)}`);
      return;
    }
    if (!this.book || this.book.id !== bookId) return;
    this.volumes = list.volumes;
    this.chapters = list.chapters;
    this.loadedFor = bookId;
    this.renderTargets();
    this.targetSelect.dataset.loaded = String((Number(this.targetSelect.dataset.loaded) || 0) + 1);
  },

  // The volumes, or the chapters grouped by volume, keeping the choice when it still exists.
  renderTargets() {
    const mode = this.modeSelect.value;
    const kept = this.targetSelect.value;
    clear(this.targetSelect);
    this.targetLabel.hidden = mode === 'book';
    if (mode === 'volume') {
      for (const v of this.volumes) this.targetSelect.append(el('option', { value: v.id }, v.title));
    } else if (mode === 'chapter') {
      const known = new Set(this.volumes.map((v) => v.id));
      const groups = this.volumes.map((v) => [v.title, this.chapters.filter((c) => (c.volumeId || 'default') === v.id)]);
      groups.push(['未归卷的章节', this.chapters.filter((c) => !known.has(c.volumeId || 'default'))]);
      for (const [title, chapters] of groups) {
        if (!chapters.length) continue;
        this.targetSelect.append(el('optgroup', { label: title }, chapters.map((c) => el('option', { value: c.id }, c.title))));
      }
    }
    if ([...this.targetSelect.options].some((o) => o.value === kept)) this.targetSelect.value = kept;
    this.runButton.disabled = mode !== 'book' && !this.targetSelect.options.length;
  },

  // What is exported and the title it goes under.
  selection() {
    const mode = this.modeSelect.value;
    if (mode === 'book') return { mode, targetId: null, title: this.book.title };
    const id = this.targetSelect.value;
    const found = (mode === 'volume' ? this.volumes : this.chapters).find((x) => x.id === id);
    return { mode, targetId: id, title: found ? found.title : this.book.title };
  },

  async run() {
    const bookId = this.book.id;
    const format = this.formatSelect.value;
    const { mode, targetId, title } = this.selection();
    if (mode !== 'book' && !targetId) {
      showError(mode === 'volume' ? '请先选择要导出的卷' : '请先选择要导出的章节');
      return;
    }
    this.runButton.disabled = true;
    try {
      const name = suggestedName(title, format);
      const defaultPath = await call('plugin:path|resolve_directory', { directory: 'document', path: name }, { quiet: true })
        .catch(() => name);
      const [, , filterName] = FORMATS.find(([value]) => value === format);
      let savePath;
      try {
        savePath = await call('plugin:dialog|save', {
          title: `导出「${title}」`,
          defaultPath,
          filters: [{ name: filterName, extensions: [format] }],
        }, { quiet: true });
      } catch (err) {
        showError(`无法打开保存对话框：${errorText(err)}`);
        return;
      }
      if (!savePath) {
        this.say('已取消导出。');
        return;
      }
      this.say('正在导出…');
      try {
        const written = await call('unified_export', { bookId, mode, targetId, format, savePath }, { quiet: true });
        this.say(`已导出到 ${written}`);
        this.result.dataset.path = written;
      } catch (err) {
        this.say('导出失败。');
        showError(`导出失败：${errorText(err)}`);
        // Read the list afresh when next shown: the book may have changed since.
        this.loadedFor = null;
      }
    } finally {
      this.renderTargets();
    }
  },

  say(text) {
    this.result.textContent = text;
    setStatus(text);
  },
};
