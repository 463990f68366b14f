// Markdown written by a model, shown as formatted text. The model can be steered by whatever
// text it reads (a chapter, a web page), so its output is hostile input: raw HTML in it is shown
// as text, pictures as their description, and what marked builds is cut down by DOMPurify to a
// small set of text tags before it becomes nodes. No script, handler, form, frame, style or
// picture survives, and links keep only http(s) and mailto targets; the page decides what a
// click on them does (see linkTarget).
import createDOMPurify from '/vendor/dompurify/purify.es.mjs';
import { markdownHtml } from './markdown_html.js';

// A purifier of our own, so that its settings and hook touch no other user of the library.
// Its settings are given once: passed with every call, the library would build its tables of
// allowed tags and attributes again each time, a few times the cost of cleaning one paragraph
// of a streamed answer (and garbage the page must collect while the answer streams).
const purify = createDOMPurify(window);
purify.setConfig({
  ALLOWED_TAGS: ['p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'em', 'b', 'i', 'del', 's',
    'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'a', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'span'],
  ALLOWED_ATTR: ['href', 'title', 'start', 'align'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
});
purify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A') {
    // A link never replaces or opens a window of the application by itself.
    node.removeAttribute('target');
    node.setAttribute('rel', 'noopener noreferrer');
  }
});

// The nodes for HTML that the Markdown parser made (here or in the worker).
export function cleanMarkdownHtml(html) {
  return purify.sanitize(String(html ?? ''));
}

// The nodes for one piece of model Markdown.
export function renderMarkdown(text) {
  return cleanMarkdownHtml(markdownHtml(text));
}

// The outside address a click on a rendered link may open in the user's browser, or null.
export function linkTarget(anchor) {
  const href = anchor.getAttribute('href') || '';
  return /^https?:\/\//i.test(href) ? href : null;
}
