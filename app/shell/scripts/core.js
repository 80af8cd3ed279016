// The window shell's page interface, window.__SHELL__: `core.invoke` calls an application
// command, `event.*` subscribes to and sends native events, `app.*` reads the application's
// identity. Runs in the top frame at document start, before any script of the page.
(function () {
  "use strict";
  if (window.__SHELL__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.shell;
  if (!channel || typeof channel.postMessage !== "function") return;

  // The shell writes its per-launch key in here; it lives only in this closure. Frames and
  // scripts that never see it cannot reach native code: the shell drops their messages.
  const KEY = "__SHELL_PAGE_KEY__";
  // Bound now, before the page's own scripts run, so that a page that later replaces
  // postMessage never receives a message carrying the key.
  const post = Function.prototype.call.bind(channel.postMessage, channel);
  const stringify = JSON.stringify;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const charCodeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  // Byte buffers are told apart by the engine's own checks, which read internal slots no
  // page can fake: a getter that throws for anything but its own kind of object.
  const getter = (proto, name) => Function.prototype.call.bind(Object.getOwnPropertyDescriptor(proto, name).get);
  const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const isView = ArrayBuffer.isView;
  const bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  const typedArrayBuffer = getter(TypedArray, "buffer");
  const typedArrayOffset = getter(TypedArray, "byteOffset");
  const typedArrayLength = getter(TypedArray, "byteLength");
  const dataViewBuffer = getter(DataView.prototype, "buffer");
  const dataViewOffset = getter(DataView.prototype, "byteOffset");
  const dataViewLength = getter(DataView.prototype, "byteLength");
  const apply = Reflect.apply;
  const fromCharCode = String.fromCharCode;
  const Bytes = Uint8Array;
  const defineProperty = Object.defineProperty;
  // The page this interface was created for; the shell grants its own pages more than
  // remote ones and checks this against the web view's address.
  const PAGE = String(window.location.href);
  const define = (target, name, value) =>
    Object.defineProperty(target, name, { value, enumerable: true, writable: false, configurable: false });

  // Rejections carry the native side's text itself, not an Error wrapped around it.
  function reason(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // Where a typed array, DataView or ArrayBuffer was in the arguments, the text holds
  // {"__shell_bytes__":<index>} and its bytes travel beside it. A page that writes such an object itself can only
  // name buffers it sent; one that names none, or one named twice, is refused.
  const BYTES_MARK = "__shell_bytes__";

  function isBuffer(value) {
    try {
      bufferLength(value);
      return true;
    } catch (error) {
      return false;
    }
  }

  // Where the bytes of a value lie: [buffer, offset, length]; null when it holds none.
  function bytesOf(value) {
    if (isBuffer(value)) return [value, 0, bufferLength(value)];
    if (!isView(value)) return null;
    try {
      return [typedArrayBuffer(value), typedArrayOffset(value), typedArrayLength(value)];
    } catch (error) {
      return [dataViewBuffer(value), dataViewOffset(value), dataViewLength(value)];
    }
  }

  // The message handler carries texts and arrays but no typed arrays, so bytes travel as a
  // text of one character per byte (0-255), which the shell reads back without a parse.
  // Each chunk's length is its own, so that no getter of the page's decides how much is read.
  const CHUNK = 1 << 15;
  function byteText(bytes) {
    const buffer = bytes[0], offset = bytes[1], length = bytes[2];
    let text = "";
    for (let from = 0; from < length; from += CHUNK) {
      const n = length - from < CHUNK ? length - from : CHUNK;
      const chunk = new Bytes(buffer, offset + from, n);
      defineProperty(chunk, "length", { value: n });
      text += apply(fromCharCode, null, chunk);
    }
    return text;
  }

  // A replacer of our own: it sees each value after the page's toJSON, never the key.
  function byteReplacer(buffers) {
    return function (key, value) {
      if (value === null || typeof value !== "object") return value;
      const bytes = bytesOf(value);
      if (bytes === null) return value;
      const index = buffers.length;
      defineProperty(buffers, index, { value: byteText(bytes), writable: true, enumerable: true, configurable: true });
      return { [BYTES_MARK]: index };
    };
  }

  // One JSON text per message, so the shell takes a single string out of it and reads the
  // rest off its main thread; byte buffers go beside it, unread. The key comes first, so a
  // forged message is dropped before it is parsed. Put together by hand: only the arguments
  // pass through JSON.stringify, so no toJSON the page defines ever sees the key.
  function messageText(kind, name, args, buffers) {
    let argsText;
    try {
      argsText = stringify(args === undefined ? {} : args, byteReplacer(buffers));
    } catch (error) {
      // Cycles, big integers, a toJSON that throws: the answer for values JSON cannot hold.
      throw "message cannot be read as JSON";
    }
    if (argsText === undefined) argsText = "null";
    return '{"key":"' + KEY + '","kind":"' + kind + '","name":' + stringify(name) + ',"args":' + argsText +
      ',"page":' + stringify(PAGE) + "}";
  }

  // A longer message goes as parts, each posted when the shell has taken the one before, so
  // that its main thread never takes one large value out of the page at once.
  const PART = 1 << 20;
  // Ids start at a random place, so that a new document's messages never continue the parts
  // of one the page before left unfinished.
  let nextPart = 1 + 1024 * (window.crypto && typeof window.crypto.getRandomValues === "function"
    ? window.crypto.getRandomValues(new Uint32Array(1))[0]
    : Math.floor(Math.random() * 2 ** 32));

  // The text alone, or [text, ...byte texts] when the message carries bytes.
  function withBuffers(text, buffers) {
    if (buffers.length === 0) return text;
    const value = [text];
    for (let i = 0; i < buffers.length; i++)
      defineProperty(value, i + 1, { value: buffers[i], writable: true, enumerable: true, configurable: true });
    return value;
  }

  // The buffers go with the last part, which completes the message.
  async function postParts(text, buffers) {
    const head = '{"key":"' + KEY + '","part":' + nextPart++ + ',"last":';
    let from = 0;
    for (;;) {
      let to = Math.min(from + PART, text.length);
      // Never between the halves of a surrogate pair: each part must be text of its own.
      const code = charCodeAt(text, to - 1);
      if (to < text.length && code >= 0xd800 && code <= 0xdbff) to -= 1;
      const last = to === text.length;
      const part = head + last + "}" + slice(text, from, to);
      const reply = await post(last ? withBuffers(part, buffers) : part);
      if (last) return reply;
      from = to;
    }
  }

  function postText(text, buffers) {
    return text.length > PART ? postParts(text, buffers) : post(withBuffers(text, buffers));
  }

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      let reply;
      try {
        const buffers = [];
        reply = postText(messageText(kind, name, args, buffers), buffers);
      } catch (error) {
        reject(reason(error));
        return;
      }
      Promise.resolve(reply).then(resolve, (error) => reject(reason(error)));
    });
  }

  const builtin = (name, args) => send("builtin", name, args);

  // One id per document, so the shell can tell this page's subscriptions from those of the
  // page before it.
  const DOC = (() => {
    const crypto = window.crypto;
    if (crypto && typeof crypto.getRandomValues === "function") {
      const words = crypto.getRandomValues(new Uint32Array(4));
      return Array.from(words, (w) => w.toString(16).padStart(8, "0")).join("");
    }
    return Math.random().toString(16).slice(2) + Date.now().toString(16);
  })();

  const listeners = new Map(); // id -> { event, handler }
  let nextId = 1;

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return builtin("event.unlisten", { event, id, doc: DOC });
  }

  function listen(event, handler) {
    if (typeof event !== "string" || event === "") return Promise.reject("event.listen needs an event name");
    if (typeof handler !== "function") return Promise.reject("event.listen needs a handler function");
    const id = nextId++;
    // Registered before the shell hears of it, so that no event can arrive unhandled.
    listeners.set(id, { event, handler });
    return builtin("event.listen", { event, handler: id, doc: DOC }).then(
      () => () => unlisten(event, id),
      (error) => {
        listeners.delete(id);
        throw error;
      });
  }

  function once(event, handler) {
    if (typeof handler !== "function") return Promise.reject("event.once needs a handler function");
    let stop = null;
    let done = false;
    return listen(event, (e) => {
      if (done) return;
      done = true;
      if (stop) stop();
      handler(e);
    }).then((unlistenFn) => {
      stop = unlistenFn;
      if (done) unlistenFn();
      return unlistenFn;
    });
  }

  // Called by the shell with the ids of this document's listeners for one event.
  function dispatch(doc, ids, event, payload) {
    if (doc !== DOC || !Array.isArray(ids)) return;
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
  // Not enumerable, not writable: a page can neither find nor replace it.
  Object.defineProperty(window, "__SHELL_DISPATCH__", { value: dispatch });

  // A page restored from the back-forward cache kept its listeners, but the shell forgot
  // them when another page took its place.
  window.addEventListener("pageshow", (e) => {
    if (!e.persisted) return;
    for (const [id, { event }] of listeners) {
      builtin("event.listen", { event, handler: id, doc: DOC }).catch(() => {});
    }
  });

  const shell = {};
  define(shell, "core", Object.freeze({
    invoke(cmd, args) {
      if (typeof cmd !== "string") return Promise.reject("invoke needs a command name");
      return send("command", cmd, args);
    },
  }));
  define(shell, "event", Object.freeze({
    listen,
    once,
    unlisten,
    emit: (event, payload) => builtin("event.emit", { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      builtin("event.emit_to", { target, event, payload: payload === undefined ? null : payload }),
  }));
  define(shell, "app", Object.freeze({
    getName: () => builtin("app.name"),
    getVersion: () => builtin("app.version"),
    getIdentifier: () => builtin("app.identifier"),
    getShellVersion: () => builtin("app.shell_version"),
    getBundleType: () => builtin("app.bundle_type"),
  }));
  // The hidden entry through which the modules' scripts add their parts.
  Object.defineProperty(shell, "__extend__", {
    value(name, build) {
      if (typeof name !== "string" || typeof build !== "function") return;
      if (Object.prototype.hasOwnProperty.call(shell, name)) return;
      define(shell, name, Object.freeze(build(builtin)));
    },
  });
  define(window, "__SHELL__", shell);
})();
