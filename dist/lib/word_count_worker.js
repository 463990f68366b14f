// Counts chapter text off the page's thread, so that a long chapter never holds up typing.
import { countWords } from './word_count.js';

addEventListener('message', (e) => {
  const { id, text } = e.data;
  postMessage({ id, count: countWords(text) });
});
