// The word count of a long text, worked out in a worker (the page's thread stays free for
// typing), and its fingerprint the same way. Where no worker can be made, they are worked out
// on the page when it is next idle.
import { countWords } from './word_count.js';
import { textFingerprint } from './text_fingerprint.js';
import { workerJobs } from './worker_jobs.js';

const jobs = workerJobs('/lib/word_count_worker.js');

// Where the counts run: 'worker', 'page' (no worker could be made) or 'none' yet.
export const countingIn = jobs.where;

export const countWordsLater = (text) => jobs.run({ text }, (reply) => reply.count, () => countWords(text));
export const fingerprintLater = (text) =>
  jobs.run({ text, fingerprint: true }, (reply) => reply.fingerprint, () => textFingerprint(text));
