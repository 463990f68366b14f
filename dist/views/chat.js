// The AI assistant of an open book: a conversation with a messages service whose address, token,
// model and billing ids the author keeps in this page's local storage. The answer streams in as
// `chat-stream` events: text, the tools the model calls with their inputs and results, errors.
// The model's text is rendered Markdown passed through the sanitizer (lib/markdown.js); tool
// inputs and results, which echo book text and command output, are only ever shown as text.
import { call, attempt, on } from '../lib/bridge.js';
import { el, clear } from '../lib/dom.js';
import { confirmDialog } from '../lib/dialog.js';
import { linkTarget } from '../lib/markdown.js';
import { renderMarkdownLater } from '../lib/markdown_later.js';
import { trackUnsaved } from '../lib/unsaved.js';

const STORAGE_KEY = 'tandrel.chat.service';

// [stored key, command argument, label, input type]
const SETTINGS = [
  ['baseUrl', 'baseUrl', '服务地址', 'url'],
  ['apiKey', 'apiKey', '用户 token', 'password'],
  ['model', 'model', '模型', 'text'],
  ['userId', 'plotwickUserId', '计费用户 ID', 'text'],
  ['module', 'plotwickModule', '计费模块', 'text'],
  ['operationId', 'plotwickOperationId', '计费操作 ID', 'text'],
];

const BUSY_TEXT = 'AI 正在生成中，请等待...';

function loadSettings() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) || '{}');
    return saved && typeof saved === 'object' ? saved : {};
  } catch {
    return {};
  }
}

const pretty = (value) => {
  if (value === undefined) return '';
  try { return JSON.stringify(value, null, 2); } catch { return String(value); }
};

let stylesheetAdded = false;
function addStylesheet() {
  if (stylesheetAdded) return;
  stylesheetAdded = true;
  document.head.append(el('link', { rel: 'stylesheet', href: '/views/chat.css' }));
}

// Where the text's closed blocks end, from `from` (itself such an end): after the last blank
// line outside a fenced code block, or `from` when there is none.
function settledEnd(text, from) {
  let end = from;
  let fenced = false;
  let at = from;
  while (at < text.length) {
    const next = text.indexOf('\n', at);
    if (next < 0) break;
    const line = text.slice(at, next);
    if (/^ {0,3}(```|~~~)/.test(line)) fenced = !fenced;
    else if (!fenced && line.trim() === '' && at > from) end = next + 1;
    at = next + 1;
  }
  return end;
}

export default {
  id: 'chat',
  title: 'AI 助手',

  mount(root, { workspace }) {
    addStylesheet();
    this.workspace = workspace;
    this.turn = null;          // the assistant entry being streamed
    this.generating = false;
    this.loaded = false;

    this.fields = {};
    const saved = loadSettings();
    const form = el('div', { class: 'form chat-settings-form' });
    for (const [key, , label, type] of SETTINGS) {
      const input = el('input', {
        name: key, type, value: typeof saved[key] === 'string' ? saved[key] : '', autocomplete: 'off', spellcheck: 'false',
        onchange: () => this.saveSettings(),
      });
      this.fields[key] = input;
      form.append(el('label', {}, label, input));
    }
    this.settingsBox = el('details', { class: 'chat-settings', id: 'chat-settings', open: !saved.baseUrl || undefined },
      el('summary', {}, '服务设置'),
      el('p', { class: 'meta' }, '这些设置只保存在本机窗口的本地存储中，随每条消息发送给后端。'),
      form);

    this.list = el('div', { class: 'chat-messages', id: 'chat-messages', 'aria-live': 'polite' });
    this.list.addEventListener('click', (e) => this.linkClick(e));
    this.list.addEventListener('auxclick', (e) => this.linkClick(e));
    // Whether the author reads at the end of the list, kept as the list scrolls: where the page
    // itself scrolled to the end it still follows, even when more text landed since; a scroll of
    // the author's decides by where it leaves the list.
    this.atEnd = true;
    this.followedTo = 0;
    this.list.addEventListener('scroll', () => {
      const box = this.list;
      this.atEnd = box.scrollTop >= this.followedTo - 1 || box.scrollHeight - box.scrollTop - box.clientHeight < 80;
    }, { passive: true });
    this.state = el('span', { class: 'meta grow', id: 'chat-state' });
    this.input = el('textarea', { id: 'chat-input', rows: 3, placeholder: '向 AI 助手提问，Ctrl+Enter 发送' });
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); this.send(); }
    });
    this.sendButton = el('button', { class: 'primary', id: 'chat-send', onclick: () => this.send() }, '发送');
    this.stopButton = el('button', { id: 'chat-stop', onclick: () => this.stop() }, '停止');
    this.undoButton = el('button', { id: 'chat-undo', onclick: () => this.undo() }, '撤销上一轮');
    this.clearButton = el('button', { class: 'danger', id: 'chat-clear', onclick: () => this.clearAll() }, '清空对话');

    root.classList.add('chat-panel');
    root.append(
      this.settingsBox,
      this.list,
      el('div', { class: 'chat-compose' },
        this.input,
        el('div', { class: 'toolbar' }, this.state, this.undoButton, this.clearButton, this.stopButton, this.sendButton)));
    this.updateButtons();
    trackUnsaved(() => this.input.value.trim() !== '');
    on('chat-stream', (payload) => this.onStream(typeof payload === 'string' ? JSON.parse(payload) : payload));
    // An undo names the outline files it left alone because they changed after the turn.
    on('chat-undo-kept', (note) => { this.undoNote = String(note); });
  },

  open(book) {
    this.book = book;
    if (!this.generating) this.loaded = false;
  },

  async show() {
    if (!this.loaded) await this.loadHistory();
    this.input.focus();
  },

  // ---------- settings ----------

  saveSettings() {
    const values = {};
    for (const [key] of SETTINGS) values[key] = this.fields[key].value.trim();
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(values));
    } catch (err) {
      this.say(`服务设置未能保存：${err.message || err}`, true);
    }
  },

  commandSettings() {
    const args = {};
    for (const [key, arg] of SETTINGS) {
      const value = this.fields[key].value.trim();
      if (value) args[arg] = value;
    }
    return args;
  },

  // ---------- actions ----------

  async send() {
    const message = this.input.value.trim();
    if (!message || this.generating || !this.book) return;
    this.saveSettings();
    const chapter = this.currentChapter();
    this.generating = true;
    this.say('');
    this.updateButtons();
    try {
      await call('chat_send_message', {
        message,
        bookId: this.book.id,
        bookTitle: this.book.title,
        ...(chapter ? { chapterId: chapter.id, chapterTitle: chapter.title } : {}),
        ...this.commandSettings(),
      }, { quiet: true });
      this.input.value = '';
    } catch (err) {
      const text = String(err.message || err);
      this.drain();   // what the stream said before the refusal comes first
      this.say(text, true);
      if (text === BUSY_TEXT) return;   // another turn is running; its end frees the panel
      // Refused before any request (a missing setting): the entry already shown ends here.
      if (this.turn) this.addError(text);
      this.finishTurn();
      if (/token|地址|模型|计费/.test(text)) this.settingsBox.open = true;
    }
  },

  async stop() {
    if (!this.generating) return;
    this.say('正在停止…');
    await attempt(() => call('chat_stop_generation'));
  },

  async undo() {
    if (this.generating) return;
    this.undoNote = '';
    const undone = await attempt(() => call('chat_undo_last'));
    if (undone === undefined) return;
    this.say(`${undone ? '已撤销上一轮对话。' : '没有可撤销的对话。'}${this.undoNote}`);
    await this.loadHistory();
  },

  async clearAll() {
    if (this.generating) return;
    if (!(await confirmDialog({ title: '清空对话', ok: '清空', danger: true, message: '清空后整段对话和撤销记录都将丢失。' }))) return;
    if (await attempt(() => call('chat_clear_history')) === undefined) return;
    this.say('');
    await this.loadHistory();
  },

  // A click on a rendered link never navigates this window; an outside address opens in the browser.
  linkClick(e) {
    const anchor = e.target.closest && e.target.closest('a');
    if (!anchor || !this.list.contains(anchor)) return;
    e.preventDefault();
    if (e.type === 'auxclick' && e.button !== 1) return;
    const url = linkTarget(anchor);
    if (url) attempt(() => call('open_external_url', { url }));
  },

  currentChapter() {
    const writing = this.workspace?.panels?.find((p) => p.panel.id === 'chapters')?.panel;
    const chapter = writing?.editor?.chapter;
    if (!chapter || (chapter.bookId && chapter.bookId !== this.book.id)) return null;
    return chapter;
  },

  // ---------- history ----------

  async loadHistory() {
    const list = await attempt(() => call('chat_get_history'));
    if (list === undefined || this.generating) return;
    this.loaded = true;
    this.turn = null;
    clear(this.list);
    for (const entry of Array.isArray(list) ? list : []) {
      if (entry.role === 'user') {
        this.addUser(entry.content);
        continue;
      }
      const item = this.addAssistant();
      for (const tool of Array.isArray(entry.tool_calls) ? entry.tool_calls : []) {
        this.addTool(item, tool);
        if (tool.output !== undefined) this.setToolOutput(item, tool.id, tool.output);
      }
      if (entry.content) this.appendText(item, entry.content);
      if (entry.error) this.addError(entry.error, item);
      this.flush(item);
      if (!entry.content && !item.tools.size && !entry.error) item.body.append(el('p', { class: 'meta' }, '（没有回答）'));
    }
    this.list.dataset.count = String(this.list.children.length);
    this.scrollToEnd(true);
    this.updateButtons();
  },

  // ---------- the stream ----------

  // Events are taken in as they come and drawn together once a frame (or every 100 ms while
  // no frame is drawn): a stream of thousands of tiny pieces then costs one layout a frame,
  // never one per piece.
  onStream(event) {
    if (!event || typeof event !== 'object') return;
    (this.queue ||= []).push(event);
    if (this.drawing) return;
    const draw = () => this.drain();
    this.drawing = { frame: requestAnimationFrame(draw), timer: setTimeout(draw, 100) };
  },

  drain() {
    if (!this.drawing) return;
    cancelAnimationFrame(this.drawing.frame);
    clearTimeout(this.drawing.timer);
    this.drawing = null;
    const events = this.queue;
    this.queue = [];
    let changed = false;
    for (const event of events) changed = this.apply(event) || changed;
    if (!changed) return;
    this.list.dataset.draws = String((Number(this.list.dataset.draws) || 0) + 1);
    this.list.dataset.count = String(this.list.children.length);
    this.updateButtons();
    this.scrollToEnd();
  },

  // One event of the stream into the entries; false for one of no known type.
  apply(event) {
    switch (event.type) {
      case 'message_start':
        this.generating = true;
        this.addUser(event.content);
        this.turn = this.addAssistant();
        this.turn.node.classList.add('streaming');
        break;
      case 'delta':
        this.appendText(this.currentTurn(), event.text);
        break;
      case 'tool_call':
        if (event.tool_call) this.addTool(this.currentTurn(), event.tool_call);
        break;
      case 'tool_result':
        this.setToolOutput(this.currentTurn(), event.tool_call_id, event.output);
        break;
      case 'error':
        this.addError(event.message);
        break;
      case 'message_end':
        this.finishTurn();
        break;
      default:
        return false;
    }
    return true;
  },

  // Events of a turn that began before the panel listened still land in an entry.
  currentTurn() {
    if (!this.turn) {
      this.generating = true;
      this.turn = this.addAssistant();
      this.turn.node.classList.add('streaming');
    }
    return this.turn;
  },

  finishTurn() {
    if (this.turn) {
      this.flush(this.turn);
      this.turn.node.classList.remove('streaming');
      for (const [, tool] of this.turn.tools) {
        if (!tool.done) { tool.output.textContent = '（未完成）'; tool.done = true; }
      }
      this.lastAssistant = this.turn;
      this.turn = null;
    }
    if (this.generating) {
      this.generating = false;
      if (this.state.textContent === '正在停止…') this.say('已停止。');
    }
    this.updateButtons();
  },

  // ---------- entries ----------

  addUser(text) {
    this.list.append(el('article', { class: 'chat-message user', dataset: { role: 'user' } },
      el('div', { class: 'chat-who' }, '我'),
      el('div', { class: 'chat-body chat-user-text' }, String(text ?? ''))));
  },

  addAssistant() {
    const body = el('div', { class: 'chat-body' });
    const node = el('article', { class: 'chat-message assistant', dataset: { role: 'assistant' } },
      el('div', { class: 'chat-who' }, 'AI'), body);
    this.list.append(node);
    return { node, body, segment: null, tools: new Map(), timer: 0 };
  },

  // Text after a tool call starts a new block, so the entry reads in the order things happened.
  appendText(item, text) {
    if (!text) return;
    if (!item.segment) {
      const settled = el('div', { class: 'markdown-part' });
      const tail = el('div', { class: 'markdown-part' });
      item.segment = { node: el('div', { class: 'chat-text markdown' }, settled, tail), settled, tail, text: '', done: 0 };
      item.body.append(item.segment.node);
    }
    item.segment.text += text;
    if (!item.timer) item.timer = setTimeout(() => this.flush(item), 40);
  },

  flush(item) {
    clearTimeout(item.timer);
    item.timer = 0;
    if (item.segment) this.render(item.segment);
  },

  // Model text is parsed in a worker, one render of a segment at a time, so that the page only
  // cleans and lays out what comes back (a long answer, streamed or from the history, never
  // holds the page up); text that arrives meanwhile is rendered next. Blocks that a blank line
  // closed are rendered once and kept; only the open block at the end is rendered again, so a
  // long answer costs what its newest paragraph costs.
  render(seg) {
    if (seg.busy || seg.rendered === seg.text) return;
    const text = seg.text;
    const cut = settledEnd(text, seg.done);
    const parts = cut > seg.done ? [text.slice(seg.done, cut), text.slice(cut)] : [text.slice(cut)];
    seg.busy = true;
    const place = (settled, tail) => {
      if (settled) seg.settled.append(settled);
      seg.tail.replaceChildren(tail);
      this.scrollToEnd();
    };
    renderMarkdownLater(parts).then(
      (nodes) => place(nodes.length === 2 ? nodes[0] : null, nodes[nodes.length - 1]),
      // Not rendered: the text is still shown, as it came.
      () => place(cut > seg.done ? el('p', {}, text.slice(seg.done, cut)) : null, el('p', {}, text.slice(cut))),
    ).finally(() => {
      seg.done = cut;
      seg.rendered = text;
      seg.node.dataset.chars = String(text.length);
      seg.busy = false;
      if (seg.rendered !== seg.text) setTimeout(() => this.render(seg), 16);
    });
  },

  addTool(item, call) {
    this.flush(item);
    item.segment = null;
    const output = el('pre', { class: 'chat-tool-output' }, '执行中…');
    const node = el('details', { class: 'chat-tool', dataset: { toolId: String(call.id ?? ''), tool: String(call.name ?? '') } },
      el('summary', {}, '调用工具 ', el('code', {}, String(call.name ?? ''))),
      el('div', { class: 'meta' }, '输入'),
      el('pre', { class: 'chat-tool-input' }, pretty(call.input)),
      el('div', { class: 'meta' }, '结果'),
      output);
    item.body.append(node);
    item.tools.set(String(call.id ?? ''), { node, output, done: false });
  },

  setToolOutput(item, id, text) {
    const tool = item.tools.get(String(id ?? ''));
    if (!tool) return;
    const value = String(text ?? '');
    tool.output.textContent = value;
    tool.node.classList.toggle('failed', value.startsWith('Error: '));
    tool.done = true;
  },

  addError(text, item = this.turn || this.lastAssistant) {
    const note = el('p', { class: 'chat-error', role: 'alert' }, String(text ?? ''));
    if (item) {
      this.flush(item);
      item.segment = null;
      item.body.append(note);
    } else {
      this.list.append(note);
    }
  },

  // ---------- state ----------

  say(text, error = false) {
    this.state.textContent = text;
    this.state.classList.toggle('error', error);
  },

  updateButtons() {
    this.sendButton.disabled = this.generating;
    this.stopButton.disabled = !this.generating;
    this.undoButton.disabled = this.generating;
    this.clearButton.disabled = this.generating;
    this.list.dataset.generating = this.generating ? '1' : '0';
  },

  // Follows the end of the list while the author reads there: at the next frame, so that text
  // landing between frames never makes the page lay the list out an extra time.
  scrollToEnd(force = false) {
    if (force) this.atEnd = true;
    if (!this.atEnd || this.scrolling) return;
    this.scrolling = requestAnimationFrame(() => {
      this.scrolling = 0;
      if (!this.atEnd) return;
      this.list.scrollTop = this.list.scrollHeight;
      this.followedTo = this.list.scrollTop;
    });
  },
};
