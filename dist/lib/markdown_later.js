// Model Markdown parsed in a worker and cleaned on the page: the page pays only for the
// cleaning and the layout. Where no worker can be made, the pieces are rendered on the page.
import { cleanMarkdownHtml, renderMarkdown } from './markdown.js';

let worker = null;
let failed = false;
let next = 0;
const waiting = new Map();

function onPage(texts, resolve, reject) {
  try {
    resolve(texts.map((t) => renderMarkdown(t)));
  } catch (err) {
    reject(err);
  }
}

function fallBack() {
  failed = true;
  worker = null;
  for (const [, { texts, resolve, reject }] of waiting) setTimeout(() => onPage(texts, resolve, reject), 0);
  waiting.clear();
}

function parser() {
  if (worker || failed) return worker;
  try {
    worker = new Worker('/lib/markdown_worker.js', { type: 'module' });
    worker.addEventListener('message', (e) => {
      const job = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      if (!job) return;
      try {
        job.resolve(e.data.htmls.map((h) => cleanMarkdownHtml(h)));
      } catch (err) {
        job.reject(err);
      }
    });
    worker.addEventListener('error', fallBack);
  } catch {
    fallBack();
  }
  return worker;
}

// Where the parsing runs: 'worker', 'page' (no worker could be made) or 'none' yet.
export const parsingIn = () => (worker ? 'worker' : failed ? 'page' : 'none');

// The nodes for each of `texts`, in order.
export function renderMarkdownLater(texts) {
  return new Promise((resolve, reject) => {
    const w = parser();
    if (!w) { setTimeout(() => onPage(texts, resolve, reject), 0); return; }
    const id = (next += 1);
    waiting.set(id, { texts, resolve, reject });
    w.postMessage({ id, texts });
  });
}
