// Building the page from data. Everything a file, the database or a model says is untrusted
// text: it only ever reaches the page as text nodes or attribute values, never as markup.

// el('button', { class: 'x', onclick: fn, dataset: { id } }, 'text', child, ...)
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  append(node, children);
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  setAttrs(node, attrs);
  append(node, children);
  return node;
}

function setAttrs(node, attrs) {
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.setAttribute('class', value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'value' || key === 'checked' || key === 'disabled' || key === 'hidden') node[key] = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
}

function append(node, children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
}

// The delete icon, drawn inline so that it shows without an emoji font.
export function trashIcon() {
  return svg('svg', { class: 'glyph', viewBox: '0 0 16 16', width: 14, height: 14, 'aria-hidden': 'true', focusable: 'false' },
    svg('path', { d: 'M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.5h6.4L12 4M6.8 6.5v4.5M9.2 6.5v4.5', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.3, 'stroke-linejoin': 'round' }));
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

export function debounce(fn, ms) {
  let timer = 0;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

// "12,345": every figure of the page is written this one way.
export function figure(n) {
  return Number(n || 0).toLocaleString('zh-CN');
}

// "12,345 字"
export function words(n) {
  return `${figure(n)} 字`;
}

// A stored RFC 3339 stamp in local time; unreadable stamps are shown as they are.
export function localTime(stamp) {
  const date = new Date(stamp);
  if (Number.isNaN(date.getTime())) return String(stamp ?? '');
  return date.toLocaleString('zh-CN', { hour12: false });
}

// Only pictures the back end answered as data: URLs of images are shown.
export function imageSrc(value) {
  return typeof value === 'string' && /^data:image\/(png|jpeg|gif|webp);base64,/.test(value) ? value : null;
}

// Opens the system file picker for one image.
export function pickImage() {
  return new Promise((resolve) => {
    const input = el('input', { type: 'file', accept: 'image/*', hidden: true });
    input.addEventListener('change', () => { resolve(input.files[0] || null); input.remove(); });
    input.addEventListener('cancel', () => { resolve(null); input.remove(); });
    document.body.append(input);
    input.click();
  });
}
