// A picked cover made ready for upload: only pictures are taken (known by their first bytes,
// not the file name), a huge file is refused, and a large picture is scaled down in the page
// so that neither the upload nor the shelf ever carries megabytes of it.
export const COVER_MAX_BYTES = 30 * 1024 * 1024;   // refused above this
export const COVER_KEEP_BYTES = 1024 * 1024;       // kept as it is up to this, if not too large
export const COVER_MAX_SIDE = 1200;                // px, the longer side after scaling
// A stored cover larger than this (one kept before pictures were scaled at upload) is not
// drawn on the shelf, where decoding it would hold up the page; it can be shrunk instead.
export const COVER_DRAW_MAX_BYTES = 4 * 1024 * 1024;
export const COVER_SHRINK_MAX_BYTES = 200 * 1024 * 1024;

const mb = (n) => (n / (1024 * 1024)).toFixed(1);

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

export const megabytes = mb;

// The bytes to upload for a picked file; throws an Error whose message is for the author.
export async function coverBytes(file, { maxBytes = COVER_MAX_BYTES } = {}) {
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  if (!pictureType(head)) throw new Error(`“${file.name}”不是图片：封面只能是 PNG、JPEG、WebP 或 GIF 图片，封面未更改。`);
  if (file.size > maxBytes) throw new Error(`图片太大（${mb(file.size)} MB）：封面图片不能超过 ${mb(maxBytes)} MB，封面未更改。`);
  let picture;
  try {
    picture = await createImageBitmap(file);
  } catch {
    throw new Error(`无法读取图片“${file.name}”（文件可能已损坏），封面未更改。`);
  }
  try {
    const scale = Math.min(1, COVER_MAX_SIDE / Math.max(picture.width, picture.height));
    if (scale === 1 && file.size <= COVER_KEEP_BYTES) return new Uint8Array(await file.arrayBuffer());
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(picture.width * scale));
    canvas.height = Math.max(1, Math.round(picture.height * scale));
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';   // a transparent picture on white, as JPEG has no transparency
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(picture, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    if (!blob) throw new Error('图片缩小失败，封面未更改。');
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    picture.close();
  }
}
