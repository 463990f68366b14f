// A short fingerprint of a text (its length in UTF-16 code units and the SHA-256 of its UTF-8
// bytes), with which a draft names the saved chapter it was made on; the back end computes the
// same from the chapter file. A cryptographic hash, so that no text can pass for another.
import { sha256 } from '/vendor/noble-hashes/sha2.js';

const encoder = new TextEncoder();

export function textFingerprint(text) {
  const digest = sha256(encoder.encode(text));
  let hex = '';
  for (const byte of digest) hex += byte.toString(16).padStart(2, '0');
  return `${text.length}:${hex}`;
}
