// The one door to the back end: commands (JSON in, JSON out) and events, through the API the
// shell puts into the page (window.__TANDREL__). Failures are shown in the error bar unless the
// caller shows them itself, next to what they concern.
import { showError, actionSucceeded } from './notice.js';

const shell = () => {
  const api = window.__TANDREL__;
  if (!api) throw new Error('后端桥接不可用：请在砚舟窗口中打开本页面');
  return api;
};

// Calls a command; a refusal rejects with its text. `quiet` leaves showing it to the caller;
// a `background` call (one the author did not ask for) never clears an error shown.
export async function call(cmd, args = {}, { quiet = false, background = false } = {}) {
  try {
    const answer = await shell().invoke(cmd, args);
    if (!background) {
      actionSucceeded();
      dispatchEvent(new CustomEvent('tandrel:command-done', { detail: { cmd } }));
    }
    return answer;
  } catch (err) {
    const text = typeof err === 'string' ? err : String(err && err.message ? err.message : err);
    if (!quiet) showError(text);
    throw new CommandError(cmd, text);
  }
}

export class CommandError extends Error {
  constructor(cmd, text) {
    super(text);
    this.cmd = cmd;
  }
}

// Runs an action whose failure was already shown; answers undefined then.
export async function attempt(action) {
  try {
    return await action();
  } catch (err) {
    if (!(err instanceof CommandError)) showError(String(err && err.message ? err.message : err));
    return undefined;
  }
}

// One back-end registration per event name, any number of page subscribers.
const subscribers = new Map();

export async function on(event, fn) {
  let list = subscribers.get(event);
  if (!list) {
    list = new Set();
    subscribers.set(event, list);
    try {
      await shell().listen(event, (message) => {
        for (const f of [...list]) {
          try { f(message.payload, message); } catch (err) { console.error(err); }
        }
      });
    } catch (err) {
      subscribers.delete(event);
      showError(`无法订阅事件：${err}`);
      throw err;
    }
  }
  list.add(fn);
  return () => list.delete(fn);
}

// The address under which the page may read a local file (Documents or the temporary folder).
export function localFileUrl(path) {
  return shell().convertFileSrc(path);
}
