// The outline nodes of a book as a tree: nodes hold a title, a text and an optional link to a
// chapter; they are added as children or siblings, moved up and down among their siblings,
// indented under the node above or taken out to their parent's level, edited and deleted.
import { call, attempt } from '../lib/bridge.js';
import { el, clear, trashIcon } from '../lib/dom.js';
import { confirmDialog, promptDialog } from '../lib/dialog.js';

export default {
  id: 'outline-tree',
  title: '大纲树',

  mount(root) {
    this.root = root;
    this.tree = el('div', { class: 'tree', id: 'outline-tree', role: 'tree' });
    this.detail = el('div', { class: 'card tree-detail', id: 'outline-node' });
    this.collapsed = new Set();
    root.append(
      el('div', { class: 'toolbar' },
        el('p', { class: 'meta grow' }, '用树形结构梳理全书脉络，节点可关联到章节。'),
        el('button', { class: 'primary', id: 'new-root-node', onclick: () => this.add(null) }, '新建顶层节点')),
      el('div', { class: 'tree-layout' }, this.tree, this.detail));
  },

  open(book) {
    this.book = book;
    this.loadedFor = null;
    this.selected = null;
    this.chapterTitles = null;
  },

  async show() {
    if (this.loadedFor !== this.book.id) await this.load();
  },

  // A restore replaced the database and the chapters: read again, now when in sight.
  onBookEvent(what) {
    if (what !== 'restored') return;
    this.loadedFor = null;
    this.chapterTitles = null;
    if (this.book && !this.root.hidden) this.load();
  },

  async load() {
    const bookId = this.book.id;
    const nodes = await attempt(() => call('get_outline_nodes', { bookId }));
    if (!nodes || this.book.id !== bookId) return;
    this.loadedFor = bookId;
    this.nodes = nodes;
    const ids = new Set(nodes.map((n) => n.id));
    this.children = new Map();
    for (const n of nodes) {
      // A node whose parent is gone is shown at the top level.
      const parent = n.parent_id && ids.has(n.parent_id) && n.parent_id !== n.id ? n.parent_id : null;
      if (!this.children.has(parent)) this.children.set(parent, []);
      this.children.get(parent).push(n);
    }
    for (const list of this.children.values()) list.sort((a, b) => a.sort_order - b.sort_order);
    this.render();
  },

  siblingsOf(node) {
    return this.children.get(this.parentOf(node)) || [];
  },

  parentOf(node) {
    return node.parent_id && this.nodes.some((n) => n.id === node.parent_id) && node.parent_id !== node.id ? node.parent_id : null;
  },

  render() {
    clear(this.tree);
    const roots = this.children.get(null) || [];
    if (!roots.length) this.tree.append(el('p', { class: 'empty' }, '还没有大纲节点。'));
    else this.tree.append(this.branch(roots, 0, new Set()));
    this.tree.dataset.count = String(this.nodes.length);
    this.renderDetail();
  },

  branch(list, depth, seen) {
    const ul = el('ul', { role: depth ? 'group' : null });
    list.forEach((node, i) => {
      if (seen.has(node.id)) return;       // a loop in hand-edited rows is cut
      const inner = new Set(seen).add(node.id);
      const kids = this.children.get(node.id) || [];
      const folded = this.collapsed.has(node.id);
      const li = el('li', { role: 'treeitem', 'aria-expanded': kids.length ? String(!folded) : null, dataset: { nodeId: node.id } },
        el('div', { class: `tree-row${this.selected === node.id ? ' active' : ''}`, onclick: (e) => { if (!e.target.closest('button')) this.select(node.id); } },
          el('button', { class: 'icon fold', disabled: !kids.length, onclick: () => { if (folded) this.collapsed.delete(node.id); else this.collapsed.add(node.id); this.render(); } }, kids.length ? (folded ? '▸' : '▾') : '·'),
          el('span', { class: 'row-title' }, node.title || '（无标题）'),
          node.chapter_id ? el('span', { class: 'meta', title: '已关联章节' }, '§') : null,
          el('span', { class: 'row-actions' },
            el('button', { class: 'icon', title: '添加子节点', dataset: { action: 'add-child' }, onclick: () => this.add(node.id) }, '＋'),
            el('button', { class: 'icon', title: '上移', dataset: { action: 'up' }, disabled: i === 0, onclick: () => this.shift(node, -1) }, '↑'),
            el('button', { class: 'icon', title: '下移', dataset: { action: 'down' }, disabled: i === list.length - 1, onclick: () => this.shift(node, 1) }, '↓'),
            el('button', { class: 'icon', title: '降级（成为上一节点的子节点）', dataset: { action: 'indent' }, disabled: i === 0, onclick: () => this.indent(node, list[i - 1]) }, '→'),
            el('button', { class: 'icon', title: '升级（移到上一层）', dataset: { action: 'outdent' }, disabled: depth === 0, onclick: () => this.outdent(node) }, '←'),
            el('button', { class: 'icon danger', title: '删除', 'aria-label': '删除', dataset: { action: 'delete' }, onclick: () => this.remove(node) }, trashIcon()))));
      if (kids.length && !folded) li.append(this.branch(kids, depth + 1, inner));
      ul.append(li);
    });
    return ul;
  },

  async chapters() {
    if (!this.chapterTitles) {
      const list = await call('get_chapters', { bookId: this.book.id }, { quiet: true }).catch(() => null);
      this.chapterTitles = list ? list.chapters.map((c) => [c.id, c.title]) : [];
    }
    return this.chapterTitles;
  },

  select(id) {
    this.selected = id;
    this.render();
  },

  async renderDetail() {
    const node = this.nodes.find((n) => n.id === this.selected);
    clear(this.detail);
    if (!node) { this.detail.append(el('p', { class: 'empty' }, '选择一个节点查看和编辑。')); return; }
    const title = el('input', { id: 'node-title', value: node.title, maxlength: 200, 'aria-label': '节点标题' });
    const content = el('textarea', { id: 'node-content', rows: 10, 'aria-label': '节点内容' });
    content.value = node.content ?? '';
    const chapter = el('select', { id: 'node-chapter', 'aria-label': '关联章节' }, el('option', { value: '' }, '（不关联章节）'));
    const error = el('p', { class: 'field-error', role: 'alert', hidden: true });
    const save = el('button', { class: 'primary', id: 'save-node' }, '保存节点');
    this.detail.append(el('label', { class: 'field' }, '标题', title), el('label', { class: 'field' }, '关联章节', chapter),
      el('label', { class: 'field' }, '内容', content), error, el('div', { class: 'actions' }, save));
    for (const [id, t] of await this.chapters()) chapter.append(el('option', { value: id }, t));
    if (node.chapter_id && ![...chapter.options].some((o) => o.value === node.chapter_id)) chapter.append(el('option', { value: node.chapter_id }, '（已不存在的章节）'));
    chapter.value = node.chapter_id ?? '';
    save.addEventListener('click', async () => {
      if (!title.value.trim()) { error.textContent = '标题不能为空'; error.hidden = false; return; }
      const data = {};
      if (title.value.trim() !== node.title) data.title = title.value.trim();
      if (content.value !== (node.content ?? '')) data.content = content.value;
      if (chapter.value !== (node.chapter_id ?? '')) data.chapter_id = chapter.value;
      save.disabled = true;
      try {
        if (Object.keys(data).length) await call('update_outline_node', { id: node.id, data }, { quiet: true });
        await this.load();
      } catch (err) {
        error.textContent = `保存失败：${err.message}`;
        error.hidden = false;
      } finally {
        save.disabled = false;
      }
    });
  },

  async add(parentId) {
    if (this.loadedFor !== this.book.id) await this.load();
    const siblings = this.children?.get(parentId) || [];
    const node = await promptDialog({
      title: parentId ? '添加子节点' : '新建顶层节点', label: '节点标题', value: '',
      submit: (title) => call('create_outline_node', {
        node: { book_id: this.book.id, ...(parentId ? { parent_id: parentId } : {}), title, sort_order: siblings.length },
      }, { quiet: true }),
    });
    if (!node || node === true) return;
    if (parentId) this.collapsed.delete(parentId);
    this.selected = node.id;
    await this.load();
  },

  reorder(ids) {
    return attempt(() => call('reorder_outline_nodes', { bookId: this.book.id, ids }));
  },

  async shift(node, step) {
    const ids = this.siblingsOf(node).map((n) => n.id);
    const i = ids.indexOf(node.id);
    const j = i + step;
    if (j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    if (await this.reorder(ids) !== undefined) await this.load();
  },

  async indent(node, above) {
    const last = (this.children.get(above.id) || []).length;
    if (await attempt(() => call('update_outline_node', { id: node.id, data: { parent_id: above.id, sort_order: last } })) === undefined) return;
    this.collapsed.delete(above.id);
    await this.load();
  },

  // To the parent's level, right after the parent. A node cannot be given back an empty
  // parent, so one taken to the top level is made anew there and its children follow it.
  async outdent(node) {
    const parent = this.nodes.find((n) => n.id === this.parentOf(node));
    if (!parent) return;
    const grand = this.parentOf(parent);
    let id = node.id;
    const ok = await attempt(async () => {
      if (grand) {
        await call('update_outline_node', { id: node.id, data: { parent_id: grand } });
      } else {
        const made = await call('create_outline_node', { node: {
          book_id: this.book.id, title: node.title, sort_order: node.sort_order,
          ...(node.content != null ? { content: node.content } : {}), ...(node.chapter_id != null ? { chapter_id: node.chapter_id } : {}),
        } });
        for (const child of this.children.get(node.id) || []) await call('update_outline_node', { id: child.id, data: { parent_id: made.id } });
        await call('delete_outline_node', { id: node.id });
        id = made.id;
      }
      const ids = (this.children.get(grand) || []).map((n) => n.id);
      ids.splice(ids.indexOf(parent.id) + 1, 0, id);
      await call('reorder_outline_nodes', { bookId: this.book.id, ids });
      return true;
    });
    if (ok !== undefined && this.selected === node.id) this.selected = id;
    await this.load();
  },

  async remove(node) {
    const below = [];
    const walk = (id) => { for (const c of this.children.get(id) || []) { if (!below.includes(c)) { below.push(c); walk(c.id); } } };
    walk(node.id);
    const yes = await confirmDialog({
      title: '删除节点', danger: true, ok: '删除',
      message: below.length ? `确定删除「${node.title}」及其下的 ${below.length} 个子节点吗？` : `确定删除「${node.title}」吗？`,
    });
    if (!yes) return;
    await attempt(async () => {
      for (const n of [...below].reverse()) await call('delete_outline_node', { id: n.id });
      await call('delete_outline_node', { id: node.id });
    });
    if (this.selected === node.id) this.selected = null;
    await this.load();
  },
};
