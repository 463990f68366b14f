// The word count of a long text, worked out in a worker (the page's thread stays free for
// typing), and its fingerprint the same way. Where no worker can be made, they are worked out
// on the page when it is next idle.
import { countWords } from './word_count.js';
import { textFingerprint } from './text_fingerprint.js';

let worker = null;
let failed = false;
let next = 0;
const waiting = new Map();

function fallBack() {
  failed = true;
  worker = null;
  for (const [, { text, resolve, fingerprint }] of waiting) {
    setTimeout(() => resolve(fingerprint ? textFingerprint(text) : countWords(text)), 0);
  }
  waiting.clear();
}

function counter() {
  if (worker || failed) return worker;
  try {
    worker = new Worker('/lib/word_count_worker.js', { type: 'module' });
    worker.addEventListener('message', (e) => {
      const job = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      job?.resolve(job.fingerprint ? e.data.fingerprint : e.data.count);
    });
    worker.addEventListener('error', fallBack);
  } catch {
    fallBack();
  }
  return worker;
}

// Where the counts run: 'worker', 'page' (no worker could be made) or 'none' yet.
export const countingIn = () => (worker ? 'worker' : failed ? 'page' : 'none');

function later(text, fingerprint) {
  return new Promise((resolve) => {
    const w = counter();
    if (!w) { setTimeout(() => resolve(fingerprint ? textFingerprint(text) : countWords(text)), 0); return; }
    const id = (next += 1);
    waiting.set(id, { text, resolve, fingerprint });
    w.postMessage({ id, text, fingerprint });
  });
}

export const countWordsLater = (text) => later(text, false);
export const fingerprintLater = (text) => later(text, true);
