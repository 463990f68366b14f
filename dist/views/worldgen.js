// World-setting generator: a prompt and the generation options go to
// world_setting_completion_with_max_tokens; the answer is shown as plain text, and can be made
// the AI assistant's world setting for the book opened last, for this run of the application
// only (it is not stored; only that book's chat sees it). The service address, token and model
// are remembered in this page's local storage.
import { call } from '../lib/bridge.js';
import { el, clear } from '../lib/dom.js';

const STORE_KEY = 'tandrel.worldgen.service';

const PROVIDERS = [['', '自动'], ['deepseek', 'DeepSeek'], ['ali', '阿里'], ['openai', 'OpenAI 兼容']];
const EFFORTS = [['', '默认'], ['low', '低'], ['medium', '中'], ['high', '高'], ['max', '最高']];
const STYLES = [['', '自动'], ['openai', 'OpenAI（chat completions）'], ['anthropic', 'Anthropic（messages）']];

function loadService() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
    return { baseUrl: String(saved.baseUrl || ''), apiKey: String(saved.apiKey || ''), model: String(saved.model || '') };
  } catch {
    return { baseUrl: '', apiKey: '', model: '' };
  }
}

const options = (list) => list.map(([value, label]) => el('option', { value }, label));

// A positive whole number, or undefined for an empty or invalid field.
function whole(text) {
  const t = String(text).trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n > 0 && n <= 0xffffffff ? n : undefined;
}

export default {
  id: 'worldgen',
  title: '世界观生成',
  nav: true,

  mount(root, app) {
    this.app = app;
    document.head.append(el('link', { rel: 'stylesheet', href: '/views/worldgen.css' }));
    const service = loadService();
    const field = (label, control) => el('label', { class: 'worldgen-field' }, el('span', {}, label), control);
    this.prompt = el('textarea', { id: 'worldgen-prompt', rows: 6, placeholder: '描述想要的世界观，例如：东方玄幻，九州大陆，宗门林立……' });
    this.maxTokens = el('input', { id: 'worldgen-max-tokens', type: 'number', min: 1, placeholder: '默认' });
    this.provider = el('select', { id: 'worldgen-provider' }, options(PROVIDERS));
    this.thinking = el('input', { id: 'worldgen-thinking', type: 'checkbox' });
    this.effort = el('select', { id: 'worldgen-effort' }, options(EFFORTS));
    this.apiStyle = el('select', { id: 'worldgen-api-style' }, options(STYLES));
    this.contextLimit = el('input', { id: 'worldgen-context-limit', type: 'number', min: 1, placeholder: '不限' });
    this.baseUrl = el('input', { id: 'worldgen-base-url', value: service.baseUrl, placeholder: '留空则使用已发现的设置' });
    this.apiKey = el('input', { id: 'worldgen-api-key', type: 'password', value: service.apiKey, autocomplete: 'off' });
    this.model = el('input', { id: 'worldgen-model', value: service.model });
    this.run = el('button', { class: 'primary', id: 'worldgen-run', onclick: () => this.generate() }, '生成');
    this.status = el('span', { id: 'worldgen-status', class: 'worldgen-status' });
    this.answer = el('pre', { id: 'worldgen-answer', class: 'card worldgen-answer' });
    this.error = el('div', { id: 'worldgen-error', class: 'worldgen-error', hidden: true });
    this.useButton = el('button', { id: 'worldgen-use', disabled: true, onclick: () => this.useAsWorldview() }, '设为本书世界观');
    this.useNote = el('span', { id: 'worldgen-use-note', class: 'meta grow' });
    root.append(
      el('div', { class: 'toolbar' }, el('h2', {}, '世界观生成'), this.status, this.run),
      el('div', { class: 'card worldgen-form' },
        field('提示词', this.prompt),
        el('div', { class: 'worldgen-options' },
          field('最大输出 token', this.maxTokens), field('服务商', this.provider), field('深度思考', this.thinking),
          field('思考强度', this.effort), field('接口风格', this.apiStyle), field('上下文长度上限', this.contextLimit)),
        el('div', { class: 'worldgen-options' },
          field('服务地址', this.baseUrl), field('API Key', this.apiKey), field('模型', this.model))),
      this.error,
      el('div', { class: 'toolbar worldgen-use' }, this.useNote, this.useButton),
      this.answer);
  },

  show() {
    this.renderUse();
  },

  // The book the result would go to: the one opened last.
  renderUse(note) {
    const book = this.app && this.app.book;
    const done = this.answer.dataset.state === 'done';
    this.useButton.disabled = !book || !done;
    this.useButton.textContent = book ? `设为《${book.title}》的世界观` : '设为本书世界观';
    this.useNote.textContent = note ?? (book ? (done ? '生成的内容可作为 AI 助手在这本书中使用的世界观（仅本次运行有效，不会保存）。' : '')
      : '先在书架上打开一本书，生成的内容才能设为它的世界观。');
  },

  async useAsWorldview() {
    const book = this.app && this.app.book;
    const content = this.answer.textContent;
    if (!book || !content) return;
    this.useButton.disabled = true;
    try {
      await call('chat_set_worldview_content', { content, bookId: book.id }, { quiet: true });
      this.renderUse(`已设为《${book.title}》的 AI 助手世界观（${content.length} 字符），仅在本次运行中、仅对这本书有效；重启应用后需要重新设置。`);
      this.answer.dataset.used = book.id;
    } catch (err) {
      this.renderUse();
      this.showError(`设置世界观失败：${err && err.message ? err.message : err}`);
    }
  },

  async generate() {
    const prompt = this.prompt.value;
    if (!prompt.trim()) {
      this.showError('请输入提示词');
      return;
    }
    const service = { baseUrl: this.baseUrl.value.trim(), apiKey: this.apiKey.value.trim(), model: this.model.value.trim() };
    localStorage.setItem(STORE_KEY, JSON.stringify(service));
    const args = { prompt, enableThinking: this.thinking.checked };
    const put = (key, value) => { if (value !== undefined && value !== '') args[key] = value; };
    put('maxTokens', whole(this.maxTokens.value));
    put('provider', this.provider.value);
    put('reasoningEffort', this.effort.value);
    put('apiStyle', this.apiStyle.value);
    put('contextLengthLimit', whole(this.contextLimit.value));
    put('baseUrl', service.baseUrl);
    put('apiKey', service.apiKey);
    put('model', service.model);

    this.run.disabled = true;
    this.error.hidden = true;
    this.status.textContent = '生成中…';
    this.answer.dataset.state = 'running';
    this.renderUse();
    try {
      const text = await call('world_setting_completion_with_max_tokens', args, { quiet: true });
      clear(this.answer).append(String(text ?? ''));
      this.answer.dataset.state = 'done';
      delete this.answer.dataset.used;
      this.status.textContent = '已生成';
    } catch (err) {
      this.showError(String(err && err.message ? err.message : err));
      this.answer.dataset.state = 'failed';
      this.status.textContent = '';
    } finally {
      this.run.disabled = false;
      this.renderUse();
    }
  },

  showError(text) {
    this.error.textContent = text;
    this.error.hidden = false;
  },
};
