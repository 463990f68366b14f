// The chapter word count, by the back end's rules (core/word_count.cc): nine Markdown-stripping
// replacements in this order, then every character that is not white space counts. White space
// is Unicode's White_Space, and a line starts only after "\n", as in the back end's patterns.
const WS = '[\\t-\\r \\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const LINE = '(?<=^|\\n)';
const STEPS = [
  [/```[\s\S]*?```/gu, ' '],
  [/`([^`]*)`/gu, '$1'],
  [/!\[[^\]]*\]\([^)]+\)/gu, ' '],
  [/\[([^\]]+)\]\([^)]+\)/gu, '$1'],
  [new RegExp(`${LINE}${WS}{0,3}#{1,6}${WS}*`, 'gu'), ''],
  [new RegExp(`${LINE}${WS}{0,3}>${WS}?`, 'gu'), ''],
  [new RegExp(`${LINE}${WS}*[-*+]${WS}+`, 'gu'), ''],
  [new RegExp(`${LINE}${WS}*\\p{Nd}+[.)、]${WS}+`, 'gu'), ''],
  [/[*_~>#\-+[\]()]/gu, ''],
];
const SPACE = new RegExp(`^${WS}$`, 'u');

export function countWords(text) {
  let t = String(text ?? '');
  for (const [pattern, by] of STEPS) t = t.replace(pattern, by);
  let n = 0;
  for (const ch of t) if (!SPACE.test(ch)) n += 1;
  return n;
}
