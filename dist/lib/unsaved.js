// Whether any part of the page holds text not yet saved. The window's close request asks the
// page first, and so does leaving the page (beforeunload); the author is then asked.
const sources = new Set();

export function trackUnsaved(isUnsaved) {
  sources.add(isUnsaved);
}

export function hasUnsaved() {
  for (const isUnsaved of sources) if (isUnsaved()) return true;
  return false;
}

// The window's close request asks this directly.
window.__tandrelHasUnsaved = hasUnsaved;

addEventListener('beforeunload', (e) => {
  if (!hasUnsaved()) return;
  e.preventDefault();
  e.returnValue = '';
});
