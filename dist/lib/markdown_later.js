// Model Markdown parsed in a worker and cleaned on the page: the page pays only for the
// cleaning and the layout. Where no worker can be made, the pieces are rendered on the page.
import { cleanMarkdownHtml, renderMarkdown } from './markdown.js';
import { workerJobs } from './worker_jobs.js';

const jobs = workerJobs('/lib/markdown_worker.js');

// Where the parsing runs: 'worker', 'page' (no worker could be made) or 'none' yet.
export const parsingIn = jobs.where;

// The nodes for each of `texts`, in order.
export const renderMarkdownLater = (texts) =>
  jobs.run({ texts }, (reply) => reply.htmls.map((h) => cleanMarkdownHtml(h)), () => texts.map((t) => renderMarkdown(t)));
