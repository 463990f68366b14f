// The chapter editor: title and text, the count and the chapter's target, saving (Ctrl+S),
// the chapter's versions, and the writing record: every save reports the words it added and
// the time spent typing since the last report to record_writing, which feeds the statistics.
// Typed text is kept as the chapter's draft within a moment of the last key, so a window lost
// before saving loses next to nothing: opening the chapter again offers the draft back.
import { call, attempt } from '../lib/bridge.js';
import { el, words, localTime } from '../lib/dom.js';
import { confirmDialog, openDialog } from '../lib/dialog.js';
import { openVersions } from './versions.js';
import { countWords } from '../lib/word_count.js';
import { countWordsLater, fingerprintLater } from '../lib/word_count_later.js';
import { trackUnsaved } from '../lib/unsaved.js';
import { TextEditor } from '../lib/text_editor.js';

// A pause longer than this between two keystrokes is not counted as writing time.
const IDLE_MS = 2 * 60 * 1000;
// The draft is written this long after the last keystroke, and while typing goes on, at the
// latest this long after the first key it does not hold yet: a window killed meanwhile loses
// under half a second of typing even on a busy machine (where the page's timers and the write
// itself run late), yet keys at a typist's pace do not each cost a write.
const DRAFT_MS = 200;
const DRAFT_MAX_MS = 350;
// Sending the whole draft of a very long text costs the page and the window a hundred
// milliseconds or more on a busy machine: only what changed is sent, on the saved chapter
// (named by its fingerprint) or on the draft last written.
const LONG_DRAFT_CHARS = 200000;
// A change of many edits (a replace-all) or of about the text's own size goes whole: the list
// would cost the back end more than the text, and past a bound it is refused.
const MAX_SPLICE_EDITS = 2000;

function worthSplicing(edits, length) {
  if (edits.length > MAX_SPLICE_EDITS) return false;
  let inserted = 0;
  for (const edit of edits) inserted += edit[2].length;
  return inserted < length / 2;
}
// Text up to this length is counted at each key; longer text in a worker once typing pauses.
const SYNC_COUNT_CHARS = 20000;
const COUNT_PAUSE_MS = 300;

// How much of the draft the offer shows, around where it differs from the saved text.
const PREVIEW_CHARS = 400;
const PREVIEW_CONTEXT = 60;

// The part of the draft that differs from the saved text, marked, with a little text around it.
function changedPart(saved, draft) {
  saved = String(saved ?? '');
  let start = 0;
  const shorter = Math.min(saved.length, draft.length);
  while (start < shorter && saved.charCodeAt(start) === draft.charCodeAt(start)) start += 1;
  let end = 0;   // the length of the common ending, not reaching into the common beginning
  while (end < shorter - start && saved.charCodeAt(saved.length - 1 - end) === draft.charCodeAt(draft.length - 1 - end)) end += 1;
  const from = Math.max(0, start - PREVIEW_CONTEXT);
  const changedTo = Math.min(draft.length - end, start + PREVIEW_CHARS);
  const to = Math.min(draft.length, changedTo + PREVIEW_CONTEXT);
  const removed = changedTo === start;   // only deletions: nothing of the draft is new
  return [
    el('p', { class: 'meta' }, removed
      ? `草稿在第 ${start + 1} 字处删去了 ${saved.length - draft.length} 字：`
      : `草稿与正文的不同之处（从第 ${start + 1} 字起）：`),
    el('pre', { class: 'draft-preview' },
      from > 0 ? '……' : '',
      draft.slice(from, start),
      el('mark', {}, draft.slice(start, changedTo)),
      draft.slice(changedTo, to),
      to < draft.length ? '……' : ''),
  ];
}

export class Editor {
  constructor({ onSaved, onDeleted, catalog }) {
    this.onSaved = onSaved;
    this.onDeleted = onDeleted;
    this.catalog = catalog;
    this.chapter = null;
    this.dirty = false;
    this.activeMs = 0;
    this.lastInput = 0;
    this.title = el('input', { id: 'chapter-title', class: 'chapter-title', maxlength: 200, 'aria-label': '章节标题' });
    this.text = new TextEditor({
      id: 'chapter-content', placeholder: '在这里开始写作……', label: '正文',
      onEdit: () => { this.touch(); this.updateCount(); this.scheduleDraft(); },
    });
    this.count = el('span', { id: 'word-count', dataset: { counted: '0' } }, '0 字');
    this.state = el('span', { id: 'save-state', class: 'save-state' });
    this.saveButton = el('button', { id: 'save-chapter', class: 'primary', onclick: () => this.save() }, '保存（Ctrl+S）');
    this.form = el('div', { id: 'editor', class: 'editor card', hidden: true },
      this.title, this.text.dom,
      el('div', { class: 'editor-bar' },
        this.count, this.state,
        el('button', { id: 'chapter-versions', onclick: () => this.versions() }, '历史版本'),
        el('button', { id: 'chapter-settings', onclick: () => this.chapter && this.catalog.chapterSettings(this.chapter) }, '章节设置'),
        el('button', { id: 'delete-chapter', class: 'danger', onclick: () => this.remove() }, '删除章节'),
        this.saveButton));
    this.placeholder = el('p', { id: 'editor-empty', class: 'empty editor-empty' }, '从左侧选择一个章节开始写作。');
    this.root = el('div', { class: 'editor-host' }, this.form, this.placeholder);
    trackUnsaved(() => !!this.chapter && this.dirty);
    // The page going away (reload, the window closing) writes a pending draft at once.
    addEventListener('pagehide', () => { if (this.draftTimer) this.writeDraft({ now: true }); });
    this.title.addEventListener('input', () => this.touch());
    document.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 's' && this.chapter && !this.form.hidden && this.form.offsetParent) {
        e.preventDefault();
        this.save();
      }
    });
  }

  touch() {
    this.dirty = true;
    const now = Date.now();
    if (this.lastInput && now - this.lastInput < IDLE_MS) this.activeMs += now - this.lastInput;
    this.lastInput = now;
    this.state.textContent = '未保存';
  }

  open(book, chapter) {
    this.cancelDraft();
    this.opened = (this.opened || 0) + 1;
    this.book = book;
    this.chapter = chapter;
    this.form.hidden = false;
    this.placeholder.hidden = true;
    this.title.value = chapter.title;
    this.text.load(chapter.content);
    this.baseOnChapter();
    this.state.textContent = '';
    this.dirty = false;
    this.lastInput = 0;
    this.long = String(chapter.content ?? '').length > SYNC_COUNT_CHARS;
    this.updateCount();
    this.offerDraft(book, chapter);
  }

  close() {
    this.cancelDraft();
    this.newMark();
    this.opened = (this.opened || 0) + 1;
    this.chapter = null;
    this.dirty = false;
    this.form.hidden = true;
    this.placeholder.hidden = false;
  }

  // The stored count while the text is saved; unsaved text is counted by the same rules, a
  // long one off the page's thread once typing pauses (the last count shows meanwhile).
  updateCount() {
    clearTimeout(this.countTimer);
    const generation = (this.countGeneration = (this.countGeneration || 0) + 1);
    if (!this.dirty && this.chapter && this.text.value === this.chapter.content) {
      this.showCount(Number(this.chapter.wordCount || 0));
    } else if (!this.long) {
      const text = this.text.value;
      this.long = text.length > SYNC_COUNT_CHARS;
      this.showCount(countWords(text));
    } else {
      this.countTimer = setTimeout(async () => {
        const text = this.text.value;
        this.long = text.length > SYNC_COUNT_CHARS;
        // Not counted (the worker refused the job): the last count stays until the next pause.
        const n = await countWordsLater(text).catch(() => null);
        if (n !== null && generation === this.countGeneration) this.showCount(n);
      }, COUNT_PAUSE_MS);
    }
  }

  showCount(n) {
    const target = this.chapter && this.chapter.targetWords;
    this.count.textContent = target ? `${words(n)} / 目标 ${words(target)}（${Math.min(100, Math.floor((n * 100) / target))}%）` : words(n);
    this.count.dataset.counted = String(Number(this.count.dataset.counted) + 1);
  }

  scheduleDraft() {
    const now = Date.now();
    this.draftSince ||= now;
    clearTimeout(this.draftTimer);
    // A long text with no base for its edits (none is being worked out either) has its first
    // draft written whole at once, so that the drafts when typing pauses send only what changed.
    const first = this.text.length > LONG_DRAFT_CHARS && !this.draftVersion && !this.chapterBase && !this.basePending &&
      !this.writingDraft;
    this.draftTimer = setTimeout(() => this.writeDraft(), first ? 0 : Math.max(0, Math.min(DRAFT_MS, this.draftSince + DRAFT_MAX_MS - now)));
  }

  cancelDraft() {
    clearTimeout(this.draftTimer);
    this.draftTimer = null;
    this.draftSince = 0;
  }

  // Keeps the typed text as the chapter's draft; a failure is shown, as the text is then at risk.
  // One write at a time: keys typed during a write are written right after it. A backup under
  // way never holds a draft back: the draft is the author's safety net, written beside the copy
  // (which may or may not take it in).
  async writeDraft({ now = false } = {}) {
    this.draftTimer = null;
    this.draftSince = 0;
    if (this.writingDraft && !now) { this.draftAgain = true; return; }
    if (!this.chapter || !this.dirty) return;
    this.writingDraft = true;
    try {
      const chapter = this.chapter;
      const args = { bookId: this.book.id, chapterId: chapter.id };
      const saved = String(chapter.content ?? '');
      try {
        // Compared only when the lengths agree: reading a long text whole costs the page.
        if (this.text.length === saved.length && this.text.value === saved) {
          this.baseOnChapter();
          await call('clear_chapter_draft', args, { quiet: true, background: true });
        } else {
          await this.sendDraft(args, { whole: now });
        }
        this.text.dom.dataset.draftsWritten = String((Number(this.text.dom.dataset.draftsWritten) || 0) + 1);
      } catch (err) {
        if (this.chapter && this.chapter.id === chapter.id) this.state.textContent = `草稿未能保存：${err.message}，请尽快保存章节`;
      }
    } finally {
      this.writingDraft = false;
      if (this.draftAgain) {
        this.draftAgain = false;
        if (!this.draftTimer) this.writeDraft();
      }
    }
  }

  // Only the edits since the base (the draft last written, or the saved chapter), while the
  // back end still holds that base; the whole text otherwise (a short text's first draft, a
  // long one's before its fingerprint is known, after a refusal, or when the window goes).
  async sendDraft(args, { whole = false } = {}) {
    // The saved chapter's fingerprint is worked out in a moment: waiting for it costs less than
    // sending a long text whole.
    if (!whole && !this.draftVersion && !this.chapterBase && this.basePending) {
      const mark = this.markCount;
      await Promise.race([this.basePending, new Promise((resolve) => { setTimeout(resolve, 1000); })]);
      // Opened, closed or saved meanwhile: this draft is no longer the one to write.
      if (this.markCount !== mark) return;
    }
    const base = whole ? null : this.draftVersion || this.chapterBase;
    if (base) {
      const edits = this.text.takeEdits();
      const mark = this.newMark();
      if (edits && worthSplicing(edits, this.text.length)) {
        try {
          const version = await call('splice_chapter_draft', { ...args, base, edits }, { quiet: true, background: true });
          if (this.markCount === mark) this.draftVersion = version;
          return;
        } catch {
          // written whole below
        }
      }
    }
    const mark = this.newMark();
    const content = this.text.value;
    this.text.dom.dataset.wholeDrafts = String((Number(this.text.dom.dataset.wholeDrafts) || 0) + 1);
    const version = await call('splice_chapter_draft', { ...args, base: '', edits: [[0, 0, content]] }, { quiet: true, background: true });
    if (this.markCount === mark) this.draftVersion = version;
  }

  // Edits are gathered from here on, on a base still to be named: an answer about an earlier
  // mark (a draft written meanwhile) never becomes the base of this one.
  newMark() {
    this.text.mark();
    this.draftVersion = null;
    this.chapterBase = null;
    this.basePending = null;
    delete this.text.dom.dataset.chapterBase;
    this.markCount = (this.markCount || 0) + 1;
    return this.markCount;
  }

  // The saved text (just opened or saved) as the next draft's base, named by its fingerprint,
  // which is worked out off the page's thread.
  baseOnChapter() {
    const mark = this.newMark();
    if (this.text.length <= LONG_DRAFT_CHARS) return;
    const pending = fingerprintLater(this.text.value).then((print) => {
      if (this.markCount !== mark) return;
      this.basePending = null;
      this.chapterBase = `chapter:${print}`;
      this.text.dom.dataset.chapterBase = '1';
    }, () => {
      // No fingerprint: the next draft is written whole.
      if (this.markCount === mark) this.basePending = null;
    });
    this.basePending = pending;
  }

  // A draft left by an earlier session (the window closed or lost before saving) is offered back.
  async offerDraft(book, chapter) {
    const args = { bookId: book.id, chapterId: chapter.id };
    const opened = this.opened;
    const draft = await attempt(() => call('get_chapter_draft', args));
    if (!draft || this.opened !== opened) return;
    if (draft.content === chapter.content) {
      await call('clear_chapter_draft', args, { quiet: true }).catch(() => {});
      return;
    }
    const handle = openDialog({
      title: '发现未保存的草稿',
      content: [
        el('p', { class: 'dialog-message' },
          `「${chapter.title}」有一份 ${localTime(draft.updatedAt)} 自动保存的草稿（${words(draft.wordCount)}），与已保存的正文不同。要恢复这份草稿吗？`),
        ...changedPart(chapter.content, draft.content),
      ],
      actions: [
        el('button', { type: 'button', id: 'discard-draft', class: 'danger', onclick: () => handle.close('discard') }, '丢弃草稿'),
        el('button', { type: 'button', id: 'restore-draft', class: 'primary', onclick: () => handle.close('restore') }, '恢复草稿'),
      ],
    });
    const choice = await handle.closed;
    if (this.opened !== opened) return;
    if (choice === 'restore') {
      // An edit like any other: undo brings the saved text back.
      this.text.value = draft.content;
      this.state.textContent = '已恢复草稿，尚未保存';
    } else if (choice === 'discard') {
      await attempt(() => call('clear_chapter_draft', args));
    }
  }

  // Leaving unsaved text: saved first (the first choice), dropped, or kept on with.
  async canLeave() {
    if (!this.chapter || !this.dirty) return true;
    const chapter = this.chapter;
    const handle = openDialog({
      title: '未保存的修改',
      content: el('p', { class: 'dialog-message' }, `「${chapter.title}」有未保存的修改。要先保存再离开吗？`),
      actions: [
        el('button', { type: 'button', id: 'leave-keep-editing', onclick: () => handle.close(null) }, '继续编辑'),
        el('button', { type: 'button', id: 'leave-discard', class: 'danger', onclick: () => handle.close('discard') }, '放弃修改'),
        el('button', { type: 'button', id: 'leave-save', class: 'primary', onclick: () => handle.close('save') }, '保存并离开'),
      ],
    });
    const choice = await handle.closed;
    if (choice === 'save') {
      await this.save();
      // A failed save keeps the author here, with the text and the reason shown.
      return this.chapter === null || !this.dirty;
    }
    // The author chose to drop the text: its draft goes with it.
    if (choice === 'discard') {
      this.cancelDraft();
      await call('clear_chapter_draft', { bookId: this.book.id, chapterId: chapter.id }, { quiet: true }).catch(() => {});
      return true;
    }
    return false;
  }

  // The catalog was read again: follow a chapter changed outside while nothing is typed here.
  catalogChanged() {
    if (!this.chapter) return;
    const fresh = this.catalog.find(this.chapter.id);
    if (!fresh) {
      if (!this.dirty) this.close();
      else this.state.textContent = '此章节已不在目录中，保存前请先复制内容';
      return;
    }
    if (!this.dirty && (fresh.content !== this.chapter.content || fresh.title !== this.chapter.title)) {
      this.open(this.book, fresh);
      this.state.textContent = '已载入外部修改';
    } else {
      this.chapter = { ...fresh, content: this.chapter.content, title: this.dirty ? this.chapter.title : fresh.title };
      this.updateCount();
    }
  }

  metaChanged(chapter) {
    if (!this.chapter || this.chapter.id !== chapter.id) return;
    this.chapter = { ...this.chapter, ...chapter, content: this.chapter.content };
    if (!this.dirty) this.title.value = chapter.title;
    this.updateCount();
  }

  async save() {
    if (!this.chapter || this.saving) return;
    this.saving = true;
    this.saveButton.disabled = true;
    const data = { title: this.title.value.trim() || this.chapter.title, content: this.text.value };
    const sentText = data.content;
    this.state.textContent = '正在保存……';
    try {
      const result = await attempt(() => call('update_chapter', { id: this.chapter.id, bookId: this.book.id, data }));
      if (!result) { this.state.textContent = '保存失败'; return; }
      // Typing during the save keeps the chapter marked as changed.
      this.dirty = this.text.value !== sentText;
      this.chapter = result.chapter;
      // Saved text needs no draft; text typed during the save keeps its own (scheduled) one.
      if (!this.dirty) {
        this.cancelDraft();
        this.baseOnChapter();
        await call('clear_chapter_draft', { bookId: this.book.id, chapterId: result.chapter.id }, { quiet: true }).catch(() => {});
      }
      const delta = result.wordDelta;
      this.state.textContent = `已保存 ${new Date().toLocaleTimeString('zh-CN', { hour12: false })}（${delta >= 0 ? '+' : ''}${delta} 字）`;
      this.onSaved(result.chapter);
      this.updateCount();
      await this.record(delta);
    } finally {
      this.saving = false;
      this.saveButton.disabled = false;
    }
  }

  // Reports the words this save added and the seconds of typing since the last report.
  // What a failed report leaves is added to the next one.
  async record(wordDelta) {
    this.pendingWords = (this.pendingWords || 0) + wordDelta;
    const wordCount = this.pendingWords;
    const activeMs = this.activeMs;
    const duration = Math.round(activeMs / 1000);
    if (!wordCount && !duration) return;
    const done = await call('record_writing', { wordCount, duration }, { quiet: true })
      .then(() => true, (err) => { this.state.textContent += `（写作记录未保存：${err.message}）`; return false; });
    if (!done) return;
    this.pendingWords -= wordCount;
    this.activeMs -= activeMs;
  }

  async remove() {
    if (!this.chapter) return;
    const yes = await confirmDialog({
      title: '删除章节', danger: true, ok: '删除',
      message: `确定删除章节「${this.chapter.title}」吗？删除前会保留一个历史版本。`,
    });
    if (!yes) return;
    if (await attempt(() => call('delete_chapter', { id: this.chapter.id, bookId: this.book.id })) === undefined) return;
    this.close();
    this.onDeleted();
  }

  async versions() {
    if (!this.chapter) return;
    const restored = await openVersions({ book: this.book, chapter: this.chapter, currentText: this.text.value, dirty: this.dirty });
    if (!restored) return;
    this.open(this.book, restored);
    this.state.textContent = '已恢复历史版本';
    this.onSaved(restored);
  }
}
