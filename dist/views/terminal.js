// The writer terminal of the open book: a shell in the book's folder that starts the coding
// agent, shown in a terminal widget. The back end runs one terminal session at a time for the
// whole application and streams its output as events; keys, size changes and the stop go back
// as commands.
import { call, on } from '../lib/bridge.js';
import { el } from '../lib/dom.js';

const ALREADY_RUNNING = 'Terminal session already running';
const EARLY_CHUNKS = 256;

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
    this.startButton = el('button', { class: 'primary', id: 'terminal-start', onclick: () => this.start() }, '启动终端');
    this.stopButton = el('button', { id: 'terminal-stop', disabled: true, onclick: () => this.stop() }, '停止');
    this.error = el('p', { class: 'terminal-error', id: 'terminal-error', role: 'alert', hidden: true });
    this.screen = el('div', { class: 'terminal-screen', id: 'terminal-screen' });
    addStylesheet();
    root.classList.add('terminal-panel');
    root.append(
      el('div', { class: 'toolbar' }, this.status, this.startButton, this.stopButton),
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
    this.render();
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
      const root = await call('aiskill_get_data_dir', {}, { quiet: true });
      term.reset();
      const pid = await call('start_writer_terminal', {
        cols: term.cols, rows: term.rows, workDir: `${root}/books/${book.id}`,
      }, { quiet: true });
      this.state = 'running';
      this.session = { book, pid };
      term.focus();
    } catch (err) {
      const text = String(err && err.message ? err.message : err);
      // Someone else's session holds the place; the stop button can end it.
      this.state = text === ALREADY_RUNNING ? 'running' : 'idle';
      if (text === ALREADY_RUNNING) this.session = { book: null, pid: null };
      this.showError(text === ALREADY_RUNNING ? '已有终端会话在运行，请先停止它。' : `无法启动终端：${text}`);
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
      idle: s ? '终端已退出，可重新启动。' : '终端未启动。启动后在本书的文件夹中运行 AI 助手。',
      starting: '正在启动终端…',
      running: s && s.pid ? `${which}的终端运行中（进程 ${s.pid}）。` : '另一个终端会话正在运行。',
      stopping: '正在停止终端…',
    }[this.state];
    this.status.textContent = s && s.book && this.book && s.book.id !== this.book.id && this.state === 'running'
      ? `${text}当前打开的是另一本书。` : text;
    this.screen.dataset.state = this.state;
    this.startButton.disabled = !this.book || this.state === 'starting' || this.state === 'running';
    this.stopButton.disabled = this.state !== 'running';
  },
};
