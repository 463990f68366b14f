// A chapter's versions: the list with kind, time and length, a preview of each (whole text, or
// its differences from the text in the editor), and restoring one after a confirmation. The
// back end keeps the current text as a "pre_restore" version before it restores.
import { call, localFileUrl } from '../lib/bridge.js';
import { el, clear, words, localTime } from '../lib/dom.js';
import { openDialog, confirmDialog } from '../lib/dialog.js';

export const VERSION_KIND = { auto: '自动保存', manual: '手动保存', delete: '删除前', pre_restore: '恢复前' };
const kindText = (k) => VERSION_KIND[k] || k || '未命名';

async function readVersion(version) {
  const response = await fetch(localFileUrl(version.path));
  if (!response.ok) throw new Error(`读取版本文件失败：${version.fileName}`);
  return response.text();
}

// A last line without its line feed is the same line as with one: both texts end in one for
// the comparison, so that only a real change of that line shows.
const withFinalLineFeed = (text) => (text === '' || text.endsWith('\n') ? text : `${text}\n`);

// The version against the editor's text, paragraph by paragraph.
export async function differences(oldText, newText) {
  const { diffLines } = await import('/vendor/diff/index.js');
  const out = el('div', { class: 'diff' });
  const parts = diffLines(withFinalLineFeed(oldText), withFinalLineFeed(newText));
  // The line feed added for the comparison is not shown: it ends the last part of the text
  // that lacked it (a part both share only when both lacked it).
  const oldAdded = withFinalLineFeed(oldText) !== oldText;
  const newAdded = withFinalLineFeed(newText) !== newText;
  const lastOld = parts.findLastIndex((p) => !p.added);
  const lastNew = parts.findLastIndex((p) => !p.removed);
  parts.forEach((part, i) => {
    const shared = !part.added && !part.removed;
    const drop = shared ? i === lastOld && i === lastNew && oldAdded && newAdded
      : part.removed ? i === lastOld && oldAdded : i === lastNew && newAdded;
    if (drop) part.value = part.value.slice(0, -1);
  });
  for (const part of parts) {
    const cls = part.added ? 'diff-added' : part.removed ? 'diff-removed' : 'diff-same';
    out.append(el('span', { class: cls }, part.value));
  }
  return out;
}

export async function openVersions({ book, chapter, currentText, dirty }) {
  const list = el('ul', { class: 'version-list', id: 'version-list' });
  const preview = el('div', { class: 'version-preview', id: 'version-preview' }, el('p', { class: 'empty' }, '选择左侧的一个版本查看内容。'));
  const mode = el('select', { 'aria-label': '预览方式' },
    el('option', { value: 'text' }, '版本全文'),
    el('option', { value: 'diff' }, '与编辑器中的文本对比'));
  const restoreButton = el('button', { class: 'primary', id: 'restore-version', disabled: true }, '恢复此版本');
  const snapshotButton = el('button', { id: 'snapshot-version' }, '为已保存内容建立版本');
  const handle = openDialog({
    title: `历史版本 · ${chapter.title}`,
    wide: true,
    content: el('div', { class: 'versions' }, list, el('div', { class: 'version-side' }, mode, preview)),
    actions: [snapshotButton, restoreButton],
  });
  let selected = null;
  let selectedText = '';

  const showPreview = async () => {
    if (!selected) return;
    clear(preview).append(mode.value === 'diff'
      ? el('div', {}, el('p', { class: 'meta' }, '绿色为编辑器中新增的段落，红色为此版本中有而编辑器中没有的段落。'), await differences(selectedText, currentText))
      : el('pre', { class: 'version-text' }, selectedText));
  };
  mode.addEventListener('change', () => showPreview().catch((err) => handle.error(String(err.message || err))));

  const load = async () => {
    let versions;
    try {
      versions = await call('list_chapter_versions', { bookId: book.id, chapterId: chapter.id }, { quiet: true });
    } catch (err) {
      handle.error(err.message);
      return;
    }
    clear(list);
    if (!versions.length) list.append(el('li', { class: 'empty' }, '这个章节还没有历史版本。内容改动保存时会自动保留版本。'));
    for (const v of versions) {
      const item = el('li', { class: 'version', tabindex: '0', dataset: { versionId: v.id } },
        el('strong', {}, kindText(v.kind)),
        el('span', {}, localTime(v.createdAt)),
        el('span', { class: 'meta' }, words(v.wordCount)));
      const pick = async () => {
        for (const other of list.children) other.classList.toggle('active', other === item);
        selected = v;
        restoreButton.disabled = false;
        handle.error('');
        try {
          selectedText = await readVersion(v);
          await showPreview();
        } catch (err) {
          clear(preview);
          handle.error(String(err.message || err));
        }
      };
      item.addEventListener('click', pick);
      item.addEventListener('keydown', (e) => { if (e.key === 'Enter') pick(); });
      list.append(item);
    }
  };

  snapshotButton.addEventListener('click', async () => {
    snapshotButton.disabled = true;
    try {
      await call('create_chapter_version', { bookId: book.id, chapterId: chapter.id, kind: 'manual' }, { quiet: true });
      await load();
    } catch (err) {
      handle.error(err.message);
    } finally {
      snapshotButton.disabled = false;
    }
  });

  restoreButton.addEventListener('click', async () => {
    if (!selected) return;
    const version = selected;
    const yes = await confirmDialog({
      title: '恢复历史版本', ok: '恢复', danger: true,
      message: `把「${chapter.title}」恢复为 ${localTime(version.createdAt)} 的版本（${kindText(version.kind)}，${words(version.wordCount)}）？`
        + '当前已保存的内容会先自动保留为“恢复前”版本。'
        + (dirty ? '编辑器中尚未保存的修改将会丢失。' : ''),
    });
    if (!yes) return;
    restoreButton.disabled = true;
    try {
      handle.close(await call('restore_chapter_version', { bookId: book.id, chapterId: chapter.id, versionId: version.id }, { quiet: true }));
    } catch (err) {
      handle.error(err.message);
      restoreButton.disabled = false;
    }
  });

  load();
  return handle.closed;
}
