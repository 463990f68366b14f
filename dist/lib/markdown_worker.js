// Parses Markdown off the page's thread: a long answer costs the parser tens of milliseconds
// each time its newest paragraph grows, which on the page would stall typing and scrolling.
// A job that cannot be done is answered with its error; the worker stays for the next.
import { markdownHtml } from './markdown_html.js';

addEventListener('message', (e) => {
  const { id, texts } = e.data;
  try {
    postMessage({ id, htmls: texts.map((t) => markdownHtml(t)) });
  } catch (err) {
    postMessage({ id, error: String(err && err.message || err) });
  }
});
