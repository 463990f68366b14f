// Model Markdown as an HTML string, before it is cleaned: shared by the page and by the worker
// that parses a streamed answer off the page's thread. Raw HTML in the text is kept as text and
// pictures become their description; what is left is cleaned by the page (see markdown.js).
import { Marked } from '/vendor/marked/marked.esm.js';

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html({ text }) { return escapeHtml(text); },
    image({ text }) { return escapeHtml(text); },
  },
});

export function markdownHtml(text) {
  return marked.parse(String(text ?? ''));
}
