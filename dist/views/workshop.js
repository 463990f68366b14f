// The outline workshop of a book: basic settings, the editor prompt, the volume outlines, the
// plot events on a time line, and the characters, factions, locations, setting categories and
// settings, loaded and saved whole. Save errors are shown beside the item they concern.
import { call, attempt } from '../lib/bridge.js';
import { el, clear } from '../lib/dom.js';
import { confirmDialog } from '../lib/dialog.js';
import { trackUnsaved } from '../lib/unsaved.js';

const BASIC = [
  ['type', '作品类型', 'text', '如：东方玄幻、都市异能'],
  ['架空', '架空世界', 'checkbox'],
  ['space', '空间背景', 'text', '故事发生的地域或世界'],
  ['time', '时间背景', 'text', '故事发生的年代'],
  ['coreGimmick', '核心设定', 'textarea', '金手指、核心矛盾或卖点'],
  ['protagonistInfo', '主角信息', 'textarea'],
  ['protagonistGender', '主角性别', 'text'],
  ['storySetting', '故事梗概', 'textarea'],
];

// The five lists of named entries: their key, title and body field.
const ENTITIES = [
  ['characters', '角色', 'info'],
  ['factions', '势力', 'info'],
  ['locations', '地点', 'info'],
  ['settingCategories', '设定分类', null],
  ['settings', '设定', 'content'],
];

// A title or name is also a file name: these characters are dropped from it.
const cleanName = (text) => String(text ?? '').replace(/["*/:<>?\\|]/g, '').trim();
const fileName = (sortOrder, name) => `${String(sortOrder).padStart(2, '0')}_${cleanName(name)}.md`;
// The longest file name the file system takes, in bytes of UTF-8 (a Chinese character is three).
const FILE_NAME_MAX = 255;
const fileNameBytes = (sortOrder, name) => new TextEncoder().encode(fileName(sortOrder, name)).length;
const tooLong = (label) => `${label}太长：它也是文件名，连同编号最多 ${FILE_NAME_MAX} 字节（约 80 个汉字），请缩短`;
const newId = () => (crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`);

function emptyWorkshop() {
  return {
    basicSettings: {}, editorPrompt: '', updatedAt: '', volumes: [], plotEvents: [],
    characters: [], factions: [], locations: [], settingCategories: [], settings: [],
  };
}

// Fills what a hand-made or partly written workshop lacks, so that it can be saved.
function complete(data) {
  const w = { ...emptyWorkshop(), ...(data || {}) };
  const basic = { ...(w.basicSettings && typeof w.basicSettings === 'object' ? w.basicSettings : {}) };
  for (const [key, , kind] of BASIC) {
    if (kind === 'checkbox') basic[key] = basic[key] === true;
    else if (typeof basic[key] !== 'string') basic[key] = '';
  }
  w.basicSettings = basic;
  if (typeof w.editorPrompt !== 'string') w.editorPrompt = '';
  w.volumes = (Array.isArray(w.volumes) ? w.volumes : []).map((v) => ({
    ...v, id: typeof v.id === 'string' && v.id ? v.id : newId(), title: String(v.title ?? ''),
    content: typeof v.content === 'string' ? v.content : '', chapters: Array.isArray(v.chapters) ? v.chapters : [],
  }));
  w.plotEvents = Array.isArray(w.plotEvents) ? w.plotEvents : [];
  for (const [key, , body] of ENTITIES) {
    w[key] = (Array.isArray(w[key]) ? w[key] : []).map((e) => {
      const item = { ...e, name: String(e.name ?? '') };
      if (body && typeof item[body] !== 'string') item[body] = '';
      return item;
    });
  }
  return w;
}

export default {
  id: 'workshop',
  title: '大纲工坊',

  mount(root) {
    trackUnsaved(() => !!this.data && this.dirty);
    this.state = el('span', { class: 'save-state', id: 'workshop-state' });
    this.saveButton = el('button', { class: 'primary', id: 'save-workshop', onclick: () => this.save() }, '保存大纲');
    this.banner = el('div', { class: 'banner', hidden: true });
    this.sectionNav = el('nav', { class: 'section-nav' });
    this.body = el('div', { class: 'workshop-body', id: 'workshop' });
    root.append(
      el('div', { class: 'toolbar' }, this.state, el('button', { id: 'reload-workshop', onclick: () => this.reload() }, '重新载入'), this.saveButton),
      this.banner,
      el('div', { class: 'workshop-layout' }, this.sectionNav, this.body));
  },

  open(book) {
    this.book = book;
    this.data = null;
    this.dirty = false;
  },

  async show() {
    if (!this.data) await this.load();
  },

  async canLeave() {
    if (!this.dirty) return true;
    return confirmDialog({ title: '大纲未保存', ok: '放弃修改', cancel: '继续编辑', danger: true, message: '大纲工坊有未保存的修改，离开将丢失这些修改。' });
  },

  onBookEvent(what) {
    if ((what !== 'outline-changed' && what !== 'restored') || !this.data) return;
    if (what === 'outline-changed' && Date.now() < (this.quietUntil || 0)) return;   // our own save
    if (!this.dirty) { this.load(); return; }
    clear(this.banner).append(
      el('span', {}, what === 'restored' ? '创作空间已从备份恢复，大纲文件可能已经不同。保存会覆盖恢复的内容。'
        : '大纲文件在别处被修改（例如 AI 助手或外部程序）。保存会覆盖那些修改。'),
      el('button', { onclick: () => this.reload() }, '放弃我的修改并重新载入'));
    this.banner.hidden = false;
  },

  async reload() {
    if (this.dirty && !(await confirmDialog({ title: '重新载入大纲', ok: '重新载入', danger: true, message: '重新载入会丢失尚未保存的修改。' }))) return;
    await this.load();
  },

  async load() {
    const bookId = this.book.id;
    const data = await attempt(() => call('load_outline_workshop', { bookId }));
    if (!this.book || this.book.id !== bookId) return;
    if (data === undefined) {
      // Nothing is shown, so nothing half-read can be saved over the files.
      this.data = null;
      this.dirty = false;
      clear(this.body);
      clear(this.sectionNav);
      this.state.textContent = '大纲读取失败：修正出错的文件后点“重新载入”。';
      return;
    }
    // Files the back end could not read are left out of the object (and kept by saves).
    const unreadable = data && Array.isArray(data.unreadable) ? data.unreadable.map(String) : [];
    if (data) delete data.unreadable;
    // Sent back with each save: a file that failed to read only at this load still stays.
    this.unreadable = unreadable;
    this.data = complete(data);
    this.exists = data !== null;
    this.dirty = false;
    this.banner.hidden = true;
    this.state.textContent = this.exists ? '' : '这本书还没有大纲，填写后保存即可创建。';
    if (unreadable.length) this.state.textContent = `有 ${unreadable.length} 个大纲文件无法读取，未载入（保存不会删除它们）：${unreadable.join('；')}`;
    this.render();
  },

  changed() {
    this.generation = (this.generation || 0) + 1;
    if (!this.dirty) { this.dirty = true; this.state.textContent = '未保存'; }
  },

  // ---------- rendering ----------

  render() {
    clear(this.body);
    clear(this.sectionNav);
    this.errorSlots = new Map();   // item -> error node
    const sections = [
      ['basic', '基本设定', () => this.basicSection()],
      ['prompt', '编辑提示词', () => this.promptSection()],
      ['volumes', '分卷大纲', () => this.volumesSection()],
      ['plot', '剧情时间线', () => this.plotSection()],
      ...ENTITIES.map(([key, title, body]) => [key, title, () => this.entitySection(key, title, body)]),
    ];
    for (const [id, title, build] of sections) {
      const section = el('section', { class: 'card workshop-section', id: `ws-${id}` }, el('h3', {}, title), build());
      this.body.append(section);
      this.sectionNav.append(el('button', { class: 'link', onclick: () => section.scrollIntoView({ block: 'start' }) }, title));
    }
    this.body.dataset.loaded = '1';
  },

  input(target, key, { kind = 'text', placeholder, label, rows = 3, onChange } = {}) {
    let node;
    if (kind === 'checkbox') {
      node = el('input', { type: 'checkbox', checked: target[key] === true });
      node.addEventListener('change', () => { target[key] = node.checked; this.changed(); onChange?.(); });
    } else {
      node = kind === 'textarea' ? el('textarea', { rows, placeholder }) : el('input', { type: kind, placeholder });
      node.value = target[key] ?? '';
      node.addEventListener('input', () => {
        target[key] = kind === 'number' ? (node.value === '' ? null : Number(node.value)) : node.value;
        this.changed();
        onChange?.();
      });
    }
    node.dataset.field = key;
    return label ? el('label', { class: kind === 'checkbox' ? 'field check' : 'field' }, label, node) : node;
  },

  errorSlot(item) {
    const slot = el('p', { class: 'field-error item-error', role: 'alert', hidden: true });
    this.errorSlots.set(item, slot);
    return slot;
  },

  basicSection() {
    const basic = this.data.basicSettings;
    return el('div', { class: 'grid-form' },
      BASIC.map(([key, label, kind, placeholder]) => this.input(basic, key, { kind, label, placeholder })));
  },

  promptSection() {
    return el('div', {},
      el('p', { class: 'meta' }, '写给 AI 编辑的长期要求，例如文风、禁忌与节奏。'),
      this.input(this.data, 'editorPrompt', { kind: 'textarea', rows: 5 }));
  },

  // Buttons to move, and to remove, an entry of a list.
  listControls(list, item, rerender, what) {
    const i = list.indexOf(item);
    const move = (step) => {
      const j = i + step;
      [list[i], list[j]] = [list[j], list[i]];
      this.changed();
      rerender();
    };
    return el('span', { class: 'item-controls' },
      el('button', { class: 'icon', title: '上移', disabled: i === 0, onclick: () => move(-1) }, '↑'),
      el('button', { class: 'icon', title: '下移', disabled: i === list.length - 1, onclick: () => move(1) }, '↓'),
      el('button', { class: 'icon danger', title: `删除${what}`, dataset: { action: 'remove' }, onclick: async () => {
        if (!(await confirmDialog({ title: `删除${what}`, ok: '删除', danger: true, message: `从大纲中删除这个${what}？保存后生效。` }))) return;
        list.splice(list.indexOf(item), 1);
        this.changed();
        rerender();
      } }, '删除'));
  },

  volumesSection() {
    const host = el('div', { class: 'items' });
    const draw = () => {
      clear(host);
      const list = this.data.volumes;
      list.forEach((v) => {
        host.append(el('div', { class: 'item', dataset: { kind: 'volume' } },
          el('div', { class: 'item-head' },
            this.input(v, 'title', { placeholder: '分卷标题', onChange: () => this.checkLength(v, 'title', '分卷标题') }),
            el('span', { class: 'meta' }, Array.isArray(v.chapters) && v.chapters.length ? `关联 ${v.chapters.length} 章` : ''),
            this.listControls(list, v, draw, '分卷大纲')),
          this.errorSlot(v),
          this.input(v, 'content', { kind: 'textarea', rows: 6, placeholder: '本卷的剧情走向、主要冲突和高潮……' })));
      });
      host.append(el('button', { class: 'add', dataset: { add: 'volume' }, onclick: () => {
        list.push({ id: newId(), title: `第${list.length + 1}卷`, sortOrder: list.length, chapters: [], content: '' });
        this.changed();
        draw();
        // What is typed at once names the new volume, in place of the proposed title.
        const title = [...host.querySelectorAll('.item [data-field=title]')].pop();
        title?.focus();
        title?.select();
      } }, '＋ 添加分卷大纲'));
    };
    draw();
    return host;
  },

  // Plot events in the order of their position on the time line.
  plotSection() {
    const host = el('div', { class: 'timeline' });
    const draw = () => {
      clear(host);
      const list = this.data.plotEvents;
      list.sort((a, b) => (Number(a.timePosition) || 0) - (Number(b.timePosition) || 0));
      list.forEach((e) => {
        host.append(el('div', { class: 'item event', dataset: { kind: 'event' } },
          el('div', { class: 'event-mark' }, el('span', { class: 'event-pos' }, String(e.timePosition ?? ''))),
          el('div', { class: 'event-body' },
            el('div', { class: 'item-head' },
              this.input(e, 'eventName', { placeholder: '事件名称' }),
              this.listControls(list, e, draw, '事件')),
            this.errorSlot(e),
            el('div', { class: 'grid-form' },
              this.input(e, 'timePosition', { kind: 'number', label: '时间轴位置', onChange: () => { this.resort = draw; } }),
              this.input(e, 'timeDescription', { label: '时间描述', placeholder: '如：第三年春' }),
              this.input(e, 'location', { label: '地点' }),
              this.input(e, 'characters', { label: '相关角色' })),
            this.input(e, 'content', { kind: 'textarea', rows: 3, placeholder: '事件经过' }))));
      });
      host.append(el('button', { class: 'add', dataset: { add: 'event' }, onclick: () => {
        const last = list.reduce((n, x) => Math.max(n, Number(x.timePosition) || 0), 0);
        list.push({ id: newId(), eventName: '', timePosition: last + 1, timeDescription: '', location: '', characters: '', content: '' });
        this.changed();
        draw();
      } }, '＋ 添加事件'));
    };
    host.addEventListener('focusout', () => { if (this.resort) { const d = this.resort; this.resort = null; setTimeout(d, 0); } });
    draw();
    return host;
  },

  entitySection(key, title, body) {
    const host = el('div', { class: 'items' });
    const draw = () => {
      clear(host);
      const list = this.data[key];
      list.forEach((item) => {
        const extra = Object.entries(item).filter(([k]) => !['name', 'sortOrder', body, key === 'settings' ? 'category' : null].includes(k));
        host.append(el('div', { class: 'item', dataset: { kind: key } },
          el('div', { class: 'item-head' },
            this.input(item, 'name', { placeholder: `${title}名称`, onChange: () => this.checkLength(item, 'name', `${title}名称`) }),
            key === 'settings' ? this.categorySelect(item) : null,
            this.listControls(list, item, draw, title)),
          this.errorSlot(item),
          extra.length ? el('p', { class: 'meta extra' }, extra.map(([k, v]) => `${k}：${typeof v === 'string' ? v : JSON.stringify(v)}`).join('　')) : null,
          body ? this.input(item, body, { kind: 'textarea', rows: 4, placeholder: `${title}的详细介绍` }) : null));
      });
      host.append(el('button', { class: 'add', dataset: { add: key }, onclick: () => {
        const item = { name: '', sortOrder: list.length };
        if (body) item[body] = '';
        list.push(item);
        this.changed();
        draw();
      } }, `＋ 添加${title}`));
    };
    draw();
    return host;
  },

  categorySelect(item) {
    const names = this.data.settingCategories.map((c) => c.name).filter(Boolean);
    const select = el('select', { 'aria-label': '所属分类' }, el('option', { value: '' }, '（未分类）'), names.map((n) => el('option', { value: n }, n)));
    select.value = names.includes(item.category) ? item.category : '';
    select.addEventListener('change', () => { if (select.value) item.category = select.value; else delete item.category; this.changed(); });
    return select;
  },

  // ---------- saving ----------

  // Every entry with the file it will be written to. The list order is the sortOrder order:
  // numbers already rising along the list are kept (their files keep their names), others are
  // raised just enough, so no two entries of a list can share a file name.
  entries() {
    const out = [];
    const number = (list, label, nameKey) => {
      let previous = -1;
      for (const item of list) {
        const own = Number.isInteger(item.sortOrder) && item.sortOrder > previous ? item.sortOrder : previous + 1;
        item.sortOrder = own;
        previous = own;
        out.push({ item, label, name: item[nameKey], file: fileName(own, item[nameKey]) });
      }
    };
    number(this.data.volumes, '分卷标题', 'title');
    for (const [key, title] of ENTITIES) number(this.data[key], `${title}名称`, 'name');
    return out;
  },

  validate() {
    const problems = [];
    for (const entry of this.entries()) {
      if (!cleanName(entry.name)) problems.push([entry.item, `${entry.label}不能为空，也不能只由 " * / : < > ? \\ | 组成（它也是文件名）`]);
      else if (new TextEncoder().encode(entry.file).length > FILE_NAME_MAX) problems.push([entry.item, tooLong(entry.label)]);
    }
    for (const e of this.data.plotEvents) {
      if (!Number.isFinite(Number(e.timePosition)) || e.timePosition === null || e.timePosition === '') problems.push([e, '时间轴位置应为数字']);
    }
    return problems;
  },

  // A name too long for its file is told beside it as it is typed.
  checkLength(item, key, label) {
    const slot = this.errorSlots.get(item);
    if (!slot) return;
    const order = Number.isInteger(item.sortOrder) ? item.sortOrder : 0;
    if (fileNameBytes(order, item[key]) > FILE_NAME_MAX) {
      slot.textContent = tooLong(label);
      slot.hidden = false;
    } else if (slot.textContent === tooLong(label)) {
      slot.textContent = '';
      slot.hidden = true;
    }
  },

  showProblems(problems) {
    for (const slot of this.errorSlots.values()) { slot.hidden = true; slot.textContent = ''; }
    for (const [item, text] of problems) {
      const slot = this.errorSlots.get(item);
      if (!slot) continue;
      slot.textContent = text;
      slot.hidden = false;
    }
    const first = problems.map(([item]) => this.errorSlots.get(item)).find(Boolean);
    if (first) first.scrollIntoView({ block: 'center' });
  },

  // A refusal names a file or an entry; it is shown beside that entry, else in the error bar.
  placeRefusal(text) {
    for (const entry of this.entries()) {
      if (text.includes(`/${entry.file}`) || (cleanName(entry.name) && text.endsWith(`: ${entry.name}`))) return [[entry.item, `保存失败：${text}`]];
    }
    return [];
  },

  async save() {
    if (!this.data || this.saving) return;
    const problems = this.validate();
    this.showProblems(problems);
    if (problems.length) { this.state.textContent = `有 ${problems.length} 处需要修改，未保存`; return; }
    this.saving = true;
    this.saveButton.disabled = true;
    this.state.textContent = '正在保存……';
    const generation = this.generation;
    const data = { ...this.data, updatedAt: new Date().toISOString() };
    if (this.unreadable && this.unreadable.length) data.unreadable = this.unreadable;
    data.plotEvents = data.plotEvents.map((e) => ({ ...e, timePosition: Number(e.timePosition) }));
    try {
      this.quietUntil = Date.now() + 60000;
      await call('save_outline_workshop', { bookId: this.book.id, data }, { quiet: true });
      this.data.updatedAt = data.updatedAt;
      this.dirty = this.generation !== generation;
      this.exists = true;
      this.banner.hidden = true;
      this.state.textContent = `已保存 ${new Date().toLocaleTimeString('zh-CN', { hour12: false })}`;
    } catch (err) {
      const placed = this.placeRefusal(err.message);
      this.showProblems(placed);
      this.state.textContent = placed.length ? '保存失败，见标出的条目' : `保存失败：${err.message}`;
    } finally {
      this.quietUntil = Date.now() + 1500;
      this.saving = false;
      this.saveButton.disabled = false;
    }
  },
};
