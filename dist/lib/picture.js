// A picked picture made ready for upload (a book's cover, a character's avatar): only pictures
// are taken (known by their first bytes, not the file name); a huge file, or one whose header
// claims huge dimensions, is refused before anything is decoded; and a large picture is scaled
// down in a worker, so that neither the page, the upload nor any list ever carries megabytes.
export const PICTURE_MAX_BYTES = 30 * 1024 * 1024;   // refused above this
export const PICTURE_MAX_PIXELS = 80_000_000;        // a print-size 6000×9000 passes, 12000×12000 not
export const PICTURE_MAX_SIDE = 30_000;              // px, either side

// What each kind of picture becomes: kept as it is up to `keepBytes` when not larger than
// `maxSide`, else scaled to `maxSide` on the longer side.
export const COVER = { noun: '封面', maxSide: 1200, keepBytes: 1024 * 1024 };
export const AVATAR = { noun: '头像', maxSide: 512, keepBytes: 256 * 1024 };

// A stored cover larger than this (one kept before pictures were scaled at upload) is not
// drawn on the shelf, where decoding it would hold up the page; it can be shrunk instead.
// The same holds for an avatar without its thumbnail.
export const PICTURE_DRAW_MAX_BYTES = 4 * 1024 * 1024;
export const PICTURE_SHRINK_MAX_BYTES = 200 * 1024 * 1024;

export const megabytes = (n) => (n / (1024 * 1024)).toFixed(1);

// "image/png" and the like from the first bytes, or null for what is no picture we show.
export function pictureType(b) {
  const at = (i, ...bytes) => bytes.every((x, k) => b[i + k] === x);
  const text = (i, s) => at(i, ...Array.from(s, (c) => c.charCodeAt(0)));
  if (b.length >= 8 && at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (b.length >= 3 && at(0, 0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (b.length >= 12 && text(0, 'RIFF') && text(8, 'WEBP')) return 'image/webp';
  if (b.length >= 6 && (text(0, 'GIF87a') || text(0, 'GIF89a'))) return 'image/gif';
  return null;
}

const bytesAt = async (file, at, length) => new Uint8Array(await file.slice(at, at + length).arrayBuffer());
const be16 = (b, i) => (b[i] << 8) | b[i + 1];
const le16 = (b, i) => b[i] | (b[i + 1] << 8);
const le24 = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const be32 = (b, i) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);

// A JPEG's size from its frame header, walking the segments before it (reading only their heads).
async function jpegSize(file) {
  let at = 2;
  for (let steps = 0; steps < 100_000 && at + 4 <= file.size; steps += 1) {
    const b = await bytesAt(file, at, 9);
    if (b[0] !== 0xff) return null;
    const marker = b[1];
    if (marker === 0xff) { at += 1; continue; }   // fill byte
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) { at += 2; continue; }
    if (marker === 0xd9 || marker === 0xda) return null;   // image data before any frame header
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return b.length >= 9 ? { width: be16(b, 7), height: be16(b, 5) } : null;
    }
    at += 2 + be16(b, 2);
  }
  return null;
}

// The width and height a picture's header claims (PNG IHDR, JPEG frame header, GIF screen,
// WebP VP8/VP8L/VP8X), without decoding it; null when the header cannot be read.
export async function pictureSize(file, type) {
  const b = await bytesAt(file, 0, 32);
  if (type === 'image/png') return b.length >= 24 ? { width: be32(b, 16), height: be32(b, 20) } : null;
  if (type === 'image/gif') return b.length >= 10 ? { width: le16(b, 6), height: le16(b, 8) } : null;
  if (type === 'image/jpeg') return jpegSize(file);
  if (type === 'image/webp' && b.length >= 30) {
    const chunk = String.fromCharCode(...b.slice(12, 16));
    if (chunk === 'VP8 ') return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff };
    if (chunk === 'VP8L') return { width: 1 + (((b[22] & 0x3f) << 8) | b[21]), height: 1 + (((b[24] & 0x0f) << 10) | (b[23] << 2) | ((b[22] & 0xc0) >> 6)) };
    if (chunk === 'VP8X') return { width: 1 + le24(b, 24), height: 1 + le24(b, 27) };
  }
  return null;
}

// Decodes and scales in a worker: the page's thread never decodes a large picture.
function scaleInWorker(file, kind) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker('/lib/picture_worker.js', { type: 'module' });
    } catch (err) {
      reject(err);
      return;
    }
    const done = (fn, value) => { worker.terminate(); fn(value); };
    worker.addEventListener('message', (e) => done(resolve, e.data));
    worker.addEventListener('error', (e) => { e.preventDefault(); done(reject, new Error(e.message || 'worker')); });
    worker.postMessage({ file, maxSide: kind.maxSide, keepBytes: kind.keepBytes });
  });
}

// The bytes to upload for a picked file; throws an Error whose message is for the author.
export async function pictureBytes(file, kind = COVER, { maxBytes = PICTURE_MAX_BYTES } = {}) {
  const { noun } = kind;
  const type = pictureType(await bytesAt(file, 0, 16));
  if (!type) throw new Error(`“${file.name}”不是图片：${noun}只能是 PNG、JPEG、WebP 或 GIF 图片，${noun}未更改。`);
  if (file.size > maxBytes) throw new Error(`图片太大（${megabytes(file.size)} MB）：${noun}图片不能超过 ${megabytes(maxBytes)} MB，${noun}未更改。`);
  const unreadable = () => new Error(`无法读取图片“${file.name}”（文件可能已损坏），${noun}未更改。`);
  const size = await pictureSize(file, type);
  if (!size || !size.width || !size.height) throw unreadable();
  if (size.width * size.height > PICTURE_MAX_PIXELS || Math.max(size.width, size.height) > PICTURE_MAX_SIDE) {
    throw new Error(`图片尺寸过大（${size.width}×${size.height} 像素）：${noun}图片不能超过 ${PICTURE_MAX_PIXELS / 10_000} 万像素，${noun}未更改。`);
  }
  let answer;
  try {
    answer = await scaleInWorker(file, kind);
  } catch {
    throw unreadable();
  }
  if (answer.error === 'scale') throw new Error(`图片缩小失败，${noun}未更改。`);
  if (answer.error) throw unreadable();
  return new Uint8Array(answer.keep ? await file.arrayBuffer() : answer.bytes);
}
