// Counts chapter text off the page's thread, so that a long chapter never holds up typing;
// also takes the fingerprint of a long text the same way. A job that cannot be done is
// answered with its error; the worker stays for the next.
import { countWords } from './word_count.js';
import { textFingerprint } from './text_fingerprint.js';

addEventListener('message', (e) => {
  const { id, text, fingerprint } = e.data;
  try {
    postMessage(fingerprint ? { id, fingerprint: textFingerprint(text) } : { id, count: countWords(text) });
  } catch (err) {
    postMessage({ id, error: String(err && err.message || err) });
  }
});
