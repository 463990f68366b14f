// Decodes a picked picture and scales it down off the page's thread (see picture.js):
// answers { keep: true } when it may go as it is, { bytes } (JPEG) when scaled, or { error }.
self.addEventListener('message', async ({ data: { file, maxSide, keepBytes } }) => {
  let picture;
  try {
    picture = await createImageBitmap(file);
  } catch {
    self.postMessage({ error: 'decode' });
    return;
  }
  try {
    const scale = Math.min(1, maxSide / Math.max(picture.width, picture.height));
    if (scale === 1 && file.size <= keepBytes) {
      self.postMessage({ keep: true });
      return;
    }
    const canvas = new OffscreenCanvas(Math.max(1, Math.round(picture.width * scale)), Math.max(1, Math.round(picture.height * scale)));
    const g = canvas.getContext('2d');
    g.fillStyle = '#fff';   // a transparent picture on white, as JPEG has no transparency
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.imageSmoothingQuality = 'high';
    g.drawImage(picture, 0, 0, canvas.width, canvas.height);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
    const bytes = await blob.arrayBuffer();
    self.postMessage({ bytes }, [bytes]);
  } catch {
    self.postMessage({ error: 'scale' });
  } finally {
    picture.close();
  }
});
