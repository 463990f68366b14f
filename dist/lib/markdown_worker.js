// Parses Markdown off the page's thread: a long answer costs the parser tens of milliseconds
// each time its newest paragraph grows, which on the page would stall typing and scrolling.
import { markdownHtml } from './markdown_html.js';
import { serveJobs } from './worker_jobs.js';

serveJobs(({ texts }) => ({ htmls: texts.map((t) => markdownHtml(t)) }));
