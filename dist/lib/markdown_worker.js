// Parses Markdown off the page's thread: a long answer costs the parser tens of milliseconds
// each time its newest paragraph grows, which on the page would stall typing and scrolling.
import { markdownHtml } from './markdown_html.js';

addEventListener('message', (e) => {
  const { id, texts } = e.data;
  postMessage({ id, htmls: texts.map((t) => markdownHtml(t)) });
});
