// Whether any part of the page holds text not yet saved. The window's close request and a
// reload ask the page first (beforeunload); the page then asks the author before it goes.
const sources = new Set();

export function trackUnsaved(isUnsaved) {
  sources.add(isUnsaved);
}

export function hasUnsaved() {
  for (const isUnsaved of sources) if (isUnsaved()) return true;
  return false;
}

addEventListener('beforeunload', (e) => {
  if (!hasUnsaved()) return;
  e.preventDefault();
  e.returnValue = '';
});
