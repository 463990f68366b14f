// Counts chapter text off the page's thread, so that a long chapter never holds up typing;
// also takes the fingerprint of a long text the same way.
import { countWords } from './word_count.js';
import { textFingerprint } from './text_fingerprint.js';
import { serveJobs } from './worker_jobs.js';

serveJobs(({ text, fingerprint }) => (fingerprint ? { fingerprint: textFingerprint(text) } : { count: countWords(text) }));
