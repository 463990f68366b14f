// The character cards of a book (kept in the database, apart from the outline workshop's
// character files): name, role, age, gender, looks, personality and background, with an avatar
// picture uploaded from a file. Like covers, avatars are checked and scaled down when picked,
// and drawn from their thumbnails (or small files) through the local-file scheme: the list
// never carries a picture.
import { call, attempt, localFileUrl } from '../lib/bridge.js';
import { el, clear, imageSrc, pickImage } from '../lib/dom.js';
import { confirmDialog, formDialog } from '../lib/dialog.js';
import { showError, setStatus } from '../lib/notice.js';
import { pictureBytes, AVATAR, PICTURE_DRAW_MAX_BYTES } from '../lib/picture.js';

// Where the card's picture comes from: the thumbnail, a file small enough to draw, or a small
// picture stored inline; null draws the name's first letter.
function avatarSrc(c) {
  // A file replaced by hand (or a thumbnail made since) changes the size, not the row's time.
  const stamp = `?v=${encodeURIComponent(`${c.updated_at || ''}-${c.avatar_size ?? ''}`)}`;
  if (c.avatar_thumb) return localFileUrl(c.avatar_thumb) + stamp;
  if (c.avatar_file) return c.avatar_size <= PICTURE_DRAW_MAX_BYTES ? localFileUrl(c.avatar_file) + stamp : null;
  return imageSrc(c.avatar);
}

const FIELDS = [
  ['name', '姓名', 'text'],
  ['role', '身份定位', 'text', '如：主角、反派、导师'],
  ['age', '年龄', 'text'],
  ['gender', '性别', 'text'],
  ['appearance', '外貌', 'textarea'],
  ['personality', '性格', 'textarea'],
  ['background', '背景经历', 'textarea'],
];

export default {
  id: 'characters',
  title: '角色卡',

  mount(root) {
    this.root = root;
    this.list = el('div', { class: 'character-grid', id: 'characters' });
    root.append(
      el('div', { class: 'toolbar' },
        el('p', { class: 'meta grow' }, '角色卡保存在本机数据库中，可上传头像。'),
        el('button', { class: 'primary', id: 'new-character', onclick: () => this.edit(null) }, '新建角色')),
      this.list);
  },

  open(book) {
    this.book = book;
    this.loadedFor = null;
  },

  async show() {
    if (this.loadedFor !== this.book.id) await this.load();
  },

  // A restore replaced the database: read again, now when in sight.
  onBookEvent(what) {
    if (what !== 'restored') return;
    this.loadedFor = null;
    if (this.book && !this.root.hidden) this.load();
  },

  async load() {
    const bookId = this.book.id;
    const list = await attempt(() => call('get_characters', { bookId }));
    if (!list || this.book.id !== bookId) return;
    this.loadedFor = bookId;
    this.characters = list;
    this.render();
  },

  render() {
    clear(this.list);
    if (!this.characters.length) this.list.append(el('p', { class: 'empty' }, '还没有角色卡。'));
    for (const c of this.characters) {
      const avatar = el('div', { class: 'avatar' });
      const letter = Array.from(c.name || '?')[0];
      const src = avatarSrc(c);
      if (src) {
        const img = el('img', { src, alt: `${c.name}的头像`, decoding: 'async' });
        img.addEventListener('error', () => { img.remove(); avatar.textContent = letter; }, { once: true });
        avatar.append(img);
      } else {
        avatar.textContent = letter;
      }
      const line = [c.role, c.gender, c.age ? `${c.age}` : null].filter(Boolean).join(' · ');
      this.list.append(el('article', { class: 'card character', dataset: { characterId: c.id } },
        avatar,
        el('div', { class: 'character-info' },
          el('h3', {}, c.name),
          line ? el('span', { class: 'meta' }, line) : null,
          c.personality ? el('span', { class: 'meta clamp' }, c.personality) : null,
          el('div', { class: 'book-actions' },
            el('button', { class: 'link', dataset: { action: 'edit' }, onclick: () => this.edit(c) }, '编辑'),
            el('button', { class: 'link', dataset: { action: 'avatar' }, onclick: () => this.avatar(c) }, '头像'),
            el('button', { class: 'link danger', dataset: { action: 'delete' }, onclick: () => this.remove(c) }, '删除')))));
    }
  },

  async edit(character) {
    const saved = await formDialog({
      title: character ? `编辑角色 · ${character.name}` : '新建角色',
      fields: FIELDS.map(([name, label, type, placeholder]) => ({ name, label, type, placeholder, value: character?.[name] ?? '', rows: 3 })),
      validate: (v) => (v.name.trim() ? null : '姓名不能为空'),
      submit: async (v) => {
        const data = {};
        for (const [name] of FIELDS) {
          const value = name === 'name' ? v.name.trim() : v[name];
          // Only what changed is sent; an empty field that was empty stays unset.
          if (value !== (character?.[name] ?? '')) data[name] = value;
        }
        if (character) {
          if (Object.keys(data).length) await call('update_character', { id: character.id, data }, { quiet: true });
        } else {
          await call('create_character', { character: { bookId: this.book.id, ...data, name: v.name.trim() } }, { quiet: true });
        }
        return true;
      },
    });
    if (saved) await this.load();
  },

  async avatar(character) {
    const file = await pickImage();
    if (!file) return;
    await this.setAvatar(character, file);
  },

  // True when the picture became the character's avatar.
  async setAvatar(character, file) {
    setStatus('正在处理头像图片…', { hold: true });
    let bytes;
    try {
      bytes = await pictureBytes(file, AVATAR);
    } catch (err) {
      setStatus('头像未更改');
      showError(err.message);
      return false;
    }
    if (await attempt(() => call('upload_avatar', { characterId: character.id, bytes })) === undefined) return false;
    setStatus(`「${character.name}」的头像已更新`);
    await this.load();
    return true;
  },

  async remove(character) {
    if (!(await confirmDialog({ title: '删除角色', danger: true, ok: '删除', message: `确定删除角色「${character.name}」吗？` }))) return;
    if (await attempt(() => call('delete_character', { id: character.id })) !== undefined) await this.load();
  },
};
