// The error bar (stays until dismissed) and the status line at the bottom of the window.
const $ = (id) => document.getElementById(id);

export function showError(text) {
  const bar = $('error-bar');
  if (!bar) return;
  $('error-text').textContent = text;
  bar.hidden = false;
}

export function clearError() {
  const bar = $('error-bar');
  if (bar) bar.hidden = true;
}

export function setStatus(text) {
  const line = $('events');
  if (line) line.textContent = text;
}

export function initNotices() {
  $('error-close').addEventListener('click', clearError);
}
