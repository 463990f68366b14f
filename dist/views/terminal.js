// The terminals of the open book, shown in a terminal widget: the writer terminal (a shell that
// starts the coding agent for writing) and the coding-agent terminal, each in the work folder
// the author picks, the book's folder unless another is chosen. The back end runs one terminal
// session at a time for the whole application and streams its output as events; keys, size
// changes and the stop go back as commands.
import { call, on } from '../lib/bridge.js';
import { el } from '../lib/dom.js';
import { withExplanation } from '../lib/explain.js';

const ALREADY_RUNNING = 'Terminal session already running';
const EARLY_CHUNKS = 256;

// [value, label, command that starts it]
export const TERMINALS = [
  ['writer', '写作终端', 'start_writer_terminal'],
  ['agent', 'AI 编程终端', 'start_terminal'],
];

// Output chunks that are not valid UTF-8 on their own arrive as Base64; the widget takes the
// bytes and decodes them itself.
export function base64Bytes(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

let stylesheetAdded = false;
function addStylesheet() {
  if (stylesheetAdded) return;
  stylesheetAdded = true;
  document.head.append(
    el('link', { rel: 'stylesheet', href: '/vendor/xterm/xterm.css' }),
    el('link', { rel: 'stylesheet', href: '/views/terminal.css' }));
}

export default {
  id: 'terminal',
  title: '终端',

  mount(root) {
    // idle: no session of ours; starting: a start is under way; running; stopping: stop sent,
    // the exit not yet seen.
    this.state = 'idle';
    this.term = null;
    this.early = [];
    this.queue = [];
    this.sending = false;
    this.status = el('span', { class: 'meta grow', id: 'terminal-status' }, '终端未启动。');
    this.kind = el('select', { id: 'terminal-kind', 'aria-label': '终端类型' }, TERMINALS.map(([value, label]) => el('option', { value }, label)));
    this.dir = el('input', { id: 'terminal-dir', class: 'terminal-dir', 'aria-label': '工作文件夹', spellcheck: 'false', placeholder: '工作文件夹' });
    this.pickButton = el('button', { id: 'terminal-pick-dir', onclick: () => this.pickDir() }, '选择…');
    this.bookDirButton = el('button', { class: 'link', id: 'terminal-book-dir', title: '改回本书的文件夹', onclick: () => this.useBookDir() }, '本书文件夹');
    this.startButton = el('button', { class: 'primary', id: 'terminal-start', onclick: () => this.start() }, '启动终端');
    this.stopButton = el('button', { id: 'terminal-stop', disabled: true, onclick: () => this.stop() }, '停止');
    this.error = el('p', { class: 'terminal-error', id: 'terminal-error', role: 'alert', hidden: true });
    this.screen = el('div', { class: 'terminal-screen', id: 'terminal-screen' });
    addStylesheet();
    root.classList.add('terminal-panel');
    root.append(
      el('div', { class: 'toolbar' }, this.status, this.startButton, this.stopButton),
      el('div', { class: 'toolbar terminal-options' },
        el('label', { class: 'terminal-field' }, '终端', this.kind),
        el('label', { class: 'terminal-field grow-field' }, '工作文件夹', this.dir),
        this.pickButton, this.bookDirButton),
      this.error,
      this.screen);
    this.listening = Promise.all([
      on('terminal-output', (text) => this.output(text)),
      on('terminal-output-bin', (text) => this.output(base64Bytes(text))),
      on('terminal-exit', () => this.exited()),
    ]);
  },

  open(book) {
    this.book = book;
    this.dir.value = '';
    this.useBookDir();
    this.render();
  },

  // The open book's folder, the work folder unless the author picks another.
  async bookDir(book = this.book) {
    this.dataDir ||= await call('aiskill_get_data_dir', {}, { quiet: true });
    return `${this.dataDir}/books/${book.id}`;
  },

  async useBookDir() {
    const book = this.book;
    const dir = await this.bookDir(book).catch(() => '');
    if (book === this.book && dir) this.dir.value = dir;
  },

  async pickDir() {
    try {
      const picked = await call('plugin:dialog|open', { directory: true, title: '选择终端的工作文件夹', defaultPath: this.dir.value.trim() || undefined }, { quiet: true });
      if (picked) this.dir.value = picked;
    } catch (err) {
      this.showError(`无法打开文件夹选择框：${err && err.message ? err.message : err}`);
    }
  },

  async show() {
    await this.widget();
    this.fit();
    this.term.focus();
  },

  // The widget is made on first sight: it measures its character cells in a visible element.
  async widget() {
    if (this.term) return this.term;
    if (!this.loading) {
      this.loading = (async () => {
        const [{ Terminal }, { FitAddon }] = await Promise.all([
          import('/vendor/xterm/xterm.mjs'),
          import('/vendor/xterm-addon-fit/addon-fit.mjs'),
        ]);
        const term = new Terminal({
          cursorBlink: true,
          scrollback: 5000,
          fontSize: 14,
          fontFamily: '"DejaVu Sans Mono", "Noto Sans Mono CJK SC", "WenQuanYi Zen Hei Mono", monospace',
          theme: { background: '#1e1f22', foreground: '#d8d8d8' },
        });
        this.fitter = new FitAddon();
        term.loadAddon(this.fitter);
        term.open(this.screen);
        term.onData((data) => this.send({ kind: 'data', data }));
        // Mouse reports in the legacy encoding are bytes, not text.
        term.onBinary((data) => this.send({ kind: 'bytes', data: Array.from(data, (c) => c.charCodeAt(0) & 0xff) }));
        term.onResize(({ cols, rows }) => this.send({ kind: 'size', cols, rows }));
        new ResizeObserver(() => this.fit()).observe(this.screen);
        for (const chunk of this.early) term.write(chunk);
        this.early = [];
        this.term = term;
        return term;
      })();
    }
    return this.loading;
  },

  fit() {
    if (!this.term || !this.screen.clientWidth || !this.screen.clientHeight) return;
    try { this.fitter.fit(); } catch (err) { console.error(err); }
  },

  output(chunk) {
    if (this.term) {
      this.term.write(chunk);
      return;
    }
    // A session started elsewhere may print for hours before this panel is first shown: keep
    // only its latest screenfuls.
    this.early.push(chunk);
    if (this.early.length > EARLY_CHUNKS) this.early.splice(0, this.early.length - EARLY_CHUNKS);
  },

  exited() {
    // A start ends an older session first; that session's exit arrives before the start
    // answers, and is no news on the fresh screen.
    if (this.state === 'starting') return;
    this.state = 'idle';
    this.output('\r\n\x1b[90m[进程已退出]\x1b[0m\r\n');
    this.render();
  },

  async start() {
    if (!this.book || this.state === 'starting' || this.state === 'running') return;
    this.showError('');
    const book = this.book;
    const term = await this.widget();
    this.fit();
    this.state = 'starting';
    this.render();
    try {
      await this.listening;
      const workDir = this.dir.value.trim() || await this.bookDir(book);
      const [kind, label, command] = TERMINALS.find(([value]) => value === this.kind.value) || TERMINALS[0];
      term.reset();
      const pid = await call(command, { cols: term.cols, rows: term.rows, workDir }, { quiet: true });
      this.state = 'running';
      this.session = { book, pid, kind, label, workDir };
      term.focus();
    } catch (err) {
      const text = String(err && err.message ? err.message : err);
      // Someone else's session holds the place; the stop button can end it.
      this.state = text === ALREADY_RUNNING ? 'running' : 'idle';
      if (text === ALREADY_RUNNING) this.session = { book: null, pid: null };
      this.showError(text === ALREADY_RUNNING ? '已有终端会话在运行，请先停止它。' : `无法启动终端：${withExplanation(text)}`);
    }
    this.render();
  },

  async stop() {
    if (this.state !== 'running') return;
    this.state = 'stopping';
    this.render();
    try {
      await call('stop_terminal', {}, { quiet: true });
    } catch (err) {
      this.showError(`无法停止终端：${err && err.message ? err.message : err}`);
    }
  },

  // Keys, bytes and sizes go out one command at a time, in order: the commands run as tasks
  // on several workers, so two in flight at once could overtake each other.
  send(item) {
    if (this.state !== 'running' && this.state !== 'stopping') return;
    const last = this.queue[this.queue.length - 1];
    if (item.kind === 'data' && last && last.kind === 'data') last.data += item.data;
    else if (item.kind === 'size' && last && last.kind === 'size') Object.assign(last, item);
    else this.queue.push(item);
    this.drain();
  },

  async drain() {
    if (this.sending) return;
    this.sending = true;
    while (this.queue.length) {
      const item = this.queue.shift();
      try {
        if (item.kind === 'size') await call('resize_terminal', { cols: item.cols, rows: item.rows }, { quiet: true });
        else await call('write_terminal', { data: item.data }, { quiet: true });
      } catch (err) {
        // After the shell ended the keys have nowhere to go; that is not worth a message.
        if (this.state === 'running') this.showError(`终端输入失败：${err && err.message ? err.message : err}`);
      }
    }
    this.sending = false;
  },

  showError(text) {
    this.error.textContent = text;
    this.error.hidden = !text;
  },

  render() {
    const s = this.session;
    const which = s && s.book ? `《${s.book.title}》` : '';
    const text = {
      idle: s ? '终端已退出，可重新启动。' : '终端未启动。选好终端和工作文件夹（默认为本书的文件夹）后启动。',
      starting: '正在启动终端…',
      running: s && s.pid ? `${which}的${s.label}运行中（进程 ${s.pid}，工作文件夹 ${s.workDir}）。` : '另一个终端会话正在运行。',
      stopping: '正在停止终端…',
    }[this.state];
    this.status.textContent = s && s.book && this.book && s.book.id !== this.book.id && this.state === 'running'
      ? `${text}当前打开的是另一本书。` : text;
    this.screen.dataset.state = this.state;
    this.startButton.disabled = !this.book || this.state === 'starting' || this.state === 'running';
    this.stopButton.disabled = this.state !== 'running';
    for (const control of [this.kind, this.dir, this.pickButton, this.bookDirButton]) control.disabled = this.state === 'starting' || this.state === 'running';
  },
};
