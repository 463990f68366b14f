/*
 * Holds the two injected scripts as JavaScript text. A call starts in the page's invoke, which
 * writes it as JSON text with its bytes moved to trailing Base64 lines and dispatches
 * tandrel:invoke. The bridge script sends it to the shell through the message handler, in pieces
 * when long, and dispatches the reply as tandrel:answer, which settles the pending promise with
 * that id. Events go the other way: the shell calls __tandrelDeliverAll with JSON texts, and these
 * reach the matching handlers through one tandrel:events dispatch.
 */
#pragma once
// The scripts the shell puts into every top-level page. The page's own world gets the API
// (window.__TANDREL__: invoke, listen, unlisten, convertFileSrc); an isolated world, which the
// page cannot reach, holds the message channel to the shell. The two talk through DOM events
// carrying JSON text.
namespace shell::gtk {

inline constexpr const char* kBridgeWorld = "tandrel-bridge";
// This must equal the messageHandlers member that the bridge script reads.
inline constexpr const char* kBridgeHandler = "tandrel";

// JSON.stringify first calls the replacer on a wrapper that is in no map, so the call object gets
// place '' and args gets '/args'. Each nested object then records its own pointer: bytes at
// args.files[0].data get '/args/files/0/data', with '~' and '/' in keys written as '~0' and '~1'.
// The list is spliced in before the call's closing brace. The btoa fallback goes in 0x8000-byte
// chunks, which bounds the argument count of apply. listen registers its handler before asking the
// shell, so early events are kept, and removes it if the shell refuses.
inline constexpr const char* kPageScript = R"JS(
(() => {
  if (window.__TANDREL__) return;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;
  // Bytes (a typed array or an ArrayBuffer) go as Base64 text, one line each after the call's
  // JSON text (which holds no raw line feed), their places in the arguments listed as JSON
  // pointers in the call's "base64" member; the shell makes bytes of them again. As an array of
  // numbers a megabyte would be four megabytes of text made on the page's thread, and as a
  // JSON string it would be read through twice more.
  const base64 = (b) => {
    if (typeof b.toBase64 === 'function') return b.toBase64();
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const step = (key) => String(key).replace(/~/g, '~0').replace(/\//g, '~1');
  const callText = (id, cmd, args) => {
    const placeOf = new Map();
    const places = [];
    const lines = [];
    const text = JSON.stringify({ id, cmd, args }, function (key, value) {
      if (value === null || typeof value !== 'object') return value;
      const holder = placeOf.get(this);
      const place = holder === undefined ? '' : holder + '/' + step(key);
      const bytes = ArrayBuffer.isView(value) ? new Uint8Array(value.buffer, value.byteOffset, value.byteLength)
        : value instanceof ArrayBuffer ? new Uint8Array(value) : null;
      if (!bytes) { placeOf.set(value, place); return value; }
      places.push(place);
      lines.push(base64(bytes));
      return '';
    });
    if (!places.length) return text;
    return text.slice(0, -1) + ',"base64":' + JSON.stringify(places) + '}\n' + lines.join('\n');
  };
  document.addEventListener('tandrel:answer', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (Object.prototype.hasOwnProperty.call(m, 'err')) p.reject(m.err); else p.resolve(m.ok);
  });
  // A batch of events comes as one JSON array: one DOM event and one parse for hundreds of
  // stream pieces, not one of each per piece.
  document.addEventListener('tandrel:events', (e) => {
    let batch;
    try { batch = JSON.parse(e.detail); } catch (_) { return; }
    if (!Array.isArray(batch)) return;
    for (const m of batch) {
      if (!m || !Array.isArray(m.ids)) continue;
      for (const id of m.ids) {
        const h = handlers.get(id);
        if (!h || h.event !== m.event) continue;
        try { h.fn({ event: m.event, id, payload: m.payload }); } catch (err) { console.error(err); }
      }
    }
  });
  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try { text = callText(id, String(cmd), args); } catch (err) { reject(String(err)); return; }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('tandrel:invoke', { detail: text }));
    });
  }
  async function listen(event, fn) {
    const id = nextHandler++;
    handlers.set(id, { event: String(event), fn });
    try {
      await invoke('plugin:event|listen', { event: String(event), handler: id });
    } catch (err) {
      handlers.delete(id);
      throw err;
    }
    return id;
  }
  async function unlisten(event, id) {
    handlers.delete(id);
    await invoke('plugin:event|unlisten', { event: String(event), eventId: id });
  }
  const convertFileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);
  Object.defineProperty(window, '__TANDREL__', {
    value: Object.freeze({ invoke, listen, unlisten, convertFileSrc }),
    writable: false, configurable: false,
  });
})();
)JS";

// For a call of 600000 characters, the pieces cover 0 to 262144 and 262144 to 524288, each sent
// with piece: true, and the last 75712 characters go with joined: true. A piece whose last unit is
// a high surrogate is cut one unit short. A piece reply containing "err" becomes the answer and
// stops the sending. A thrown error becomes an err answer with the call's id. A text that does not
// start with a numeric id is dropped and never answered.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.tandrel;
  // A message costs the page's thread about as long as WebKit takes to copy it (tens of
  // milliseconds a megabyte on a busy machine): a long call goes in pieces, each answered
  // before the next, so that the page answers between them. A piece never ends between the
  // two halves of a character outside the basic plane.
  const PIECE = 256 * 1024;
  document.addEventListener('tandrel:invoke', async (e) => {
    const text = String(e.detail);
    // The page's invoke writes the id first: reading it there spares parsing a long call here.
    const found = /^\{"id":(\d{1,15}),/.exec(text.slice(0, 24));
    if (!found) return;
    const id = Number(found[1]);
    const head = { href: location.href, top: window === window.top };
    let answer;
    try {
      let at = 0;
      while (text.length - at > PIECE) {
        let end = at + PIECE;
        const unit = text.charCodeAt(end - 1);
        if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
        const reply = await channel.postMessage(JSON.stringify({ ...head, id, piece: true }) + '\n' + text.slice(at, end));
        at = end;
        if (String(reply).includes('"err"')) { answer = reply; break; }
      }
      // The envelope's fields on the first line (JSON text holds no raw line feed), the call
      // after it as it came: a chapter of megabytes is neither escaped again nor read twice.
      if (answer === undefined) {
        const envelope = at ? { ...head, id, joined: true } : head;
        answer = await channel.postMessage(JSON.stringify(envelope) + '\n' + (at ? text.slice(at) : text));
      }
    } catch (err) {
      answer = JSON.stringify({ id, err: String(err && err.message || err) });
    }
    document.dispatchEvent(new CustomEvent('tandrel:answer', { detail: String(answer) }));
  });
  window.__tandrelDeliverAll = (texts) => {
    document.dispatchEvent(new CustomEvent('tandrel:events', { detail: '[' + texts.join(',') + ']' }));
  };
})();
)JS";

}  // namespace shell::gtk
