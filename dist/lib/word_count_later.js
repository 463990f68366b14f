// The word count of a long text, worked out in a worker (the page's thread stays free for
// typing). Where no worker can be made, the count runs on the page when it is next idle.
import { countWords } from './word_count.js';

let worker = null;
let failed = false;
let next = 0;
const waiting = new Map();

function fallBack() {
  failed = true;
  worker = null;
  for (const [, { text, resolve }] of waiting) setTimeout(() => resolve(countWords(text)), 0);
  waiting.clear();
}

function counter() {
  if (worker || failed) return worker;
  try {
    worker = new Worker('/lib/word_count_worker.js', { type: 'module' });
    worker.addEventListener('message', (e) => {
      const job = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      job?.resolve(e.data.count);
    });
    worker.addEventListener('error', fallBack);
  } catch {
    fallBack();
  }
  return worker;
}

// Where the counts run: 'worker', 'page' (no worker could be made) or 'none' yet.
export const countingIn = () => (worker ? 'worker' : failed ? 'page' : 'none');

export function countWordsLater(text) {
  return new Promise((resolve) => {
    const w = counter();
    if (!w) { setTimeout(() => resolve(countWords(text)), 0); return; }
    const id = (next += 1);
    waiting.set(id, { text, resolve });
    w.postMessage({ id, text });
  });
}
