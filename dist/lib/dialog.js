// In-page dialogs: the page's own look and Chinese buttons instead of the browser's prompt
// boxes. Dialogs stack (a confirmation above the dialog that asked for it); Escape or the close
// button cancels the topmost one.
import { el } from './dom.js';

const stack = [];

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && stack.length) {
    e.preventDefault();
    stack[stack.length - 1].close(null);
  }
}, true);

// A dialog holding any content. Answers { root, body, error(text), close(value), closed }.
export function openDialog({ title, content, actions = [], wide = false, onCancel }) {
  const errorLine = el('p', { class: 'dialog-error', role: 'alert', hidden: true });
  const body = el('div', { class: 'dialog-body' }, content);
  const foot = el('div', { class: 'dialog-actions' }, actions);
  const box = el('div', { class: `dialog${wide ? ' wide' : ''}`, role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
    el('div', { class: 'dialog-head' },
      el('h3', {}, title),
      el('button', { type: 'button', class: 'link dialog-close', 'aria-label': '关闭', onclick: () => handle.close(null) }, '×')),
    body, errorLine, foot);
  const root = el('div', { class: 'dialog-backdrop' }, box);
  let resolve;
  const closed = new Promise((r) => { resolve = r; });
  const handle = {
    root, body, closed,
    error(text) { errorLine.textContent = text || ''; errorLine.hidden = !text; },
    close(value) {
      const at = stack.indexOf(handle);
      if (at < 0) return;
      stack.splice(at, 1);
      root.remove();
      if (value === null && onCancel) onCancel();
      resolve(value);
    },
  };
  document.body.append(root);
  stack.push(handle);
  const first = box.querySelector('input, textarea, select, .dialog-actions button.primary');
  if (first) first.focus();
  return handle;
}

export function confirmDialog({ title, message, ok = '确定', cancel = '取消', danger = false }) {
  const handle = openDialog({
    title,
    content: el('p', { class: 'dialog-message' }, message),
    actions: [
      el('button', { type: 'button', onclick: () => handle.close(false) }, cancel),
      el('button', { type: 'button', class: danger ? 'primary danger-fill' : 'primary', onclick: () => handle.close(true) }, ok),
    ],
  });
  return handle.closed.then((v) => v === true);
}

// A form in a dialog. `submit(values)` may throw (or reject) with a text, shown in the dialog,
// which then stays open; while it runs the buttons are disabled so nothing is sent twice.
export function formDialog({ title, fields, ok = '保存', submit, validate }) {
  const inputs = {};
  const rows = fields.map((f) => {
    let input;
    if (f.type === 'select') {
      input = el('select', { name: f.name }, f.options.map(([value, label]) => el('option', { value }, label)));
      input.value = f.value ?? f.options[0]?.[0] ?? '';
    } else if (f.type === 'textarea') {
      input = el('textarea', { name: f.name, rows: f.rows || 4, placeholder: f.placeholder });
      input.value = f.value ?? '';
    } else if (f.type === 'checkbox') {
      input = el('input', { name: f.name, type: 'checkbox', checked: !!f.value });
    } else {
      input = el('input', { name: f.name, type: f.type || 'text', placeholder: f.placeholder, maxlength: f.maxlength, min: f.min, step: f.step });
      input.value = f.value ?? '';
    }
    inputs[f.name] = input;
    return el('label', { class: f.type === 'checkbox' ? 'check' : '' }, f.label, input, f.hint ? el('small', {}, f.hint) : null);
  });
  // Checked here, not by the browser, whose messages and step rules are not the page's.
  const form = el('form', { class: 'dialog-form', novalidate: true }, rows);
  const okButton = el('button', { type: 'submit', class: 'primary' }, ok);
  const cancelButton = el('button', { type: 'button', onclick: () => handle.close(null) }, '取消');
  form.append(el('button', { type: 'submit', hidden: true, tabindex: '-1' }));
  const handle = openDialog({ title, content: form, actions: [cancelButton, okButton] });
  okButton.addEventListener('click', (e) => { e.preventDefault(); form.requestSubmit(); });
  let busy = false;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (busy) return;
    const values = {};
    for (const f of fields) {
      const input = inputs[f.name];
      values[f.name] = f.type === 'checkbox' ? input.checked : f.type === 'number' ? (input.value === '' ? null : Number(input.value)) : input.value;
    }
    const problem = validate ? validate(values) : null;
    if (problem) { handle.error(problem); return; }
    busy = true;
    okButton.disabled = true;
    handle.error('');
    try {
      const result = submit ? await submit(values) : values;
      handle.close(result ?? values);
    } catch (err) {
      handle.error(String(err && err.message ? err.message : err));
    } finally {
      busy = false;
      okButton.disabled = false;
    }
  });
  return handle.closed;
}

export async function promptDialog({ title, label, value = '', ok = '确定', maxlength = 200, submit }) {
  const values = await formDialog({
    title, ok, fields: [{ name: 'text', label, value, maxlength }],
    validate: (v) => (v.text.trim() ? null : `${label}不能为空`),
    submit: submit ? (v) => submit(v.text.trim()) : undefined,
  });
  return values ? (submit ? values : values.text.trim()) : null;
}
