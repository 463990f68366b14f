// The error bar and the status line at the bottom of the window. An error stays until it is
// dismissed, the author moves to another view, or the author's next action succeeds; an English
// back-end text gets its Chinese explanation beside it. A status fades after a few seconds.
import { explain } from './explain.js';

const $ = (id) => document.getElementById(id);

// Author actions (clicks and keys) so far, and their count when the error was shown: a success
// counts only for an action taken after the error, never for the one that caused it.
let actions = 0;
let shownAt = -1;

export function showError(text) {
  const bar = $('error-bar');
  if (!bar) return;
  $('error-text').textContent = text;
  const hint = explain(text);
  $('error-hint').textContent = hint || '';
  $('error-hint').hidden = !hint;
  bar.hidden = false;
  shownAt = actions;
}

export function clearError() {
  const bar = $('error-bar');
  if (bar) bar.hidden = true;
}

// A command of the author's finished well: an error left from before goes.
export function actionSucceeded() {
  if (actions > shownAt) clearError();
}

// A status is news of a moment: it goes after STATUS_MS, or when the author moves to another
// view; a `hold` one (work under way) stays until the next status replaces it.
export const STATUS_MS = 8000;
let statusTimer = 0;

export function setStatus(text, { hold = false } = {}) {
  const line = $('events');
  if (!line) return;
  line.textContent = text;
  clearTimeout(statusTimer);
  if (!hold) statusTimer = setTimeout(clearStatus, STATUS_MS);
}

export function clearStatus() {
  clearTimeout(statusTimer);
  const line = $('events');
  if (line) line.textContent = '';
}

export function initNotices() {
  $('error-close').addEventListener('click', clearError);
  for (const type of ['click', 'keydown']) document.addEventListener(type, () => { actions += 1; }, true);
}
