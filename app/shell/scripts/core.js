// The window shell's page interface, window.__SHELL__: `core.invoke` calls an application
// command, `event.*` subscribes to and sends native events, `app.*` reads the application's
// identity. Runs in the top frame at document start, before any script of the page.
(function () {
  "use strict";
  // The web process leaves a channel for bytes here for this script alone; it is taken away
  // before any script of the page runs.
  const byteChannel = (() => {
    const found = Object.getOwnPropertyDescriptor(window, "__shell_byte_channel__");
    if (found === undefined) return null;
    delete window.__shell_byte_channel__;
    return typeof found.value === "function" ? found.value : null;
  })();
  // And a function that registers this script's receiver of large answers, likewise.
  const answerChannel = (() => {
    const found = Object.getOwnPropertyDescriptor(window, "__shell_answer_channel__");
    if (found === undefined) return null;
    delete window.__shell_answer_channel__;
    return typeof found.value === "function" ? found.value : null;
  })();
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
  const parse = JSON.parse;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const charCodeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  const indexOf = Function.prototype.call.bind(String.prototype.indexOf);
  const randomWords = window.crypto && typeof window.crypto.getRandomValues === "function"
    ? window.crypto.getRandomValues.bind(window.crypto)
    : (words) => { for (let i = 0; i < words.length; i++) words[i] = Math.random() * 2 ** 32; return words; };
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
  const isArray = Array.isArray;
  const later = window.setTimeout.bind(window);
  const keys = Object.keys;
  const prototypeOf = Object.getPrototypeOf;
  const OBJECT = Object.prototype;
  const ARRAY = Array.prototype;
  const method = (proto, name) => typeof proto[name] === "function" ? Function.prototype.call.bind(proto[name]) : null;
  const toBase64 = method(Uint8Array.prototype, "toBase64");
  const latin1 = typeof TextDecoder === "function" ? new TextDecoder("latin1") : null;
  const decode = latin1 !== null ? method(TextDecoder.prototype, "decode") : null;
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
  // {"__shell_bytes__":"<its bytes as base64>"}, or for a large one the id of the bytes sent
  // just before through the byte channel ("#<id>"), so neither thread ever takes one large
  // value at once. A page that writes such an object itself only hands over bytes it could
  // have sent as an array, or names bytes of its own messages.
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

  // The message handler carries texts and arrays but no typed arrays, so bytes travel as
  // base64 (standard alphabet, padded). The engine's own encoder writes it in a third of the
  // time a text of one character per byte took to build, and as ASCII, which the shell
  // copies out as it is where half of the other text's characters took two bytes of UTF-8.
  const BASE64_OPTIONS = Object.freeze({ __proto__: null, alphabet: "base64", omitPadding: false });
  function byteText(buffer, offset, length) {
    const view = new Bytes(buffer, offset, length);
    return toBase64 !== null ? toBase64(view, BASE64_OPTIONS) : asciiText(base64Codes(view, length));
  }

  // A buffer from this size on crosses before its message, in pieces of its own, through the
  // byte channel the web process gives every window's page: the bytes themselves, each read
  // where it lies, so no text is written on this side or read on the other. The message then
  // names it as {"__shell_bytes__":"#<id>"}. A smaller one is written into the message's text.
  const BESIDE_FROM = 1 << 16;
  const CHANNEL_PIECE = 1 << 20;
  const NOT_SENT = "the message's bytes could not be sent";
  function sendPiece(id, size, last, view) {
    return new Promise((resolve, reject) => {
      const done = (refusal) => (refusal === undefined ? resolve() : reject(refusal));
      if (byteChannel === null || !byteChannel(KEY, id, size, last, view, done)) reject(NOT_SENT);
    });
  }

  // Before any of a message's large buffers crosses, the shell is asked for room for all of
  // them at once: a piece of no bytes, not the last, under the first one's id, of their sizes'
  // sum; they then take that id and the ones after it. The answer comes once the room is set
  // aside, so many sent at once wait their turn rather than push one another out. The shell
  // keeps the room until the message is answered; a message that fails once it has the room
  // gives it back with a piece of no bytes, the last, of size 0.
  function postRoom(id, size, last) {
    return sendPiece(id, size, last, new Bytes(0));
  }

  // The buffers of `spans` that cross beside the message: how many, and their bytes in all.
  function besideRoom(spans) {
    let count = 0, size = 0;
    for (let i = 0; i < spans.length; i++) {
      const span = spans[i];
      if (isArray(span) && span[2] >= BESIDE_FROM) {
        count += 1;
        size += span[2];
      }
    }
    return { __proto__: null, count, size };
  }

  // Never throws: the message's own failure is the call's answer.
  function giveRoomBack(room) {
    if (room.count === 0) return;
    try {
      then(postRoom(room.first, 0, true), ignore, ignore);
    } catch (error) {
      // The shell then gives the room back when the next document comes.
    }
  }

  function postBytes(id, bytes) {
    const buffer = bytes[0], offset = bytes[1], length = bytes[2];
    let from = 0;
    return postInTurn(() => {
      const n = length - from < CHANNEL_PIECE ? length - from : CHANNEL_PIECE;
      const last = from + n === length;
      const reply = sendPiece(id, length, last, new Bytes(buffer, offset + from, n));
      from += n;
      return { __proto__: null, reply, last };
    });
  }

  function inlineBytes(bytes) {
    return '{"' + BYTES_MARK + '":"' + byteText(bytes[0], bytes[1], bytes[2]) + '"}';
  }

  // A list this long is written a slice at a time, with the page's own tasks run in between:
  // JSON.stringify of a list of 4 M numbers held the page's thread for a quarter of a second.
  const LONG_LIST = 1 << 18;
  const arraySlice = Function.prototype.call.bind(Array.prototype.slice);
  const yieldToPage = () => new Promise((resolve) => later(resolve, 0));
  async function listText(list, replacer) {
    let text = "[";
    for (let from = 0; from < list.length; from += LONG_LIST) {
      if (from > 0) await yieldToPage();
      const part = arraySlice(list, from, from + LONG_LIST);
      let written;
      try {
        written = plain(part, 0) ? stringify(part) : stringify(part, replacer);
      } catch (error) {
        throw NOT_JSON;
      }
      text += (from > 0 ? "," : "") + slice(written, 1, written.length - 1);
    }
    return text + "]";
  }

  // What each stand-in becomes: a long list's text, or the object of a buffer's bytes. A
  // buffer's span is [buffer, offset, length]; a long list's, the list in an object. The lists
  // are written first: the buffers in them are set apart as they are met, and the room for
  // all of a message's buffers is asked for at once.
  async function spanTexts(spans, room) {
    const texts = [];
    const set = (i, text) => defineProperty(texts, i, { value: text, writable: true, enumerable: true, configurable: true });
    for (let i = 0; i < spans.length; i++)
      if (!isArray(spans[i])) set(i, await listText(spans[i].list, spans.inList));
    const beside = besideRoom(spans);
    room.count = beside.count;
    if (beside.count === 0) {
      for (let i = 0; i < spans.length; i++) if (isArray(spans[i])) set(i, inlineBytes(spans[i]));
      return texts;
    }
    // Ids of its own, in a row, taken before anything is awaited.
    room.first = nextPart;
    nextPart += beside.count;
    let id = room.first;
    try {
      await postRoom(room.first, beside.size, false);
    } catch (error) {
      room.count = 0;  // nothing was set aside
      throw error;
    }
    for (let i = 0; i < spans.length; i++) {
      const span = spans[i];
      if (!isArray(span)) continue;
      if (span[2] < BESIDE_FROM) {
        set(i, inlineBytes(span));
        continue;
      }
      await postBytes(id, span);
      set(i, '{"' + BYTES_MARK + '":"#' + id++ + '"}');
    }
    return texts;
  }

  // The message with its spans written, after the bytes that cross before it.
  async function postWithSpans(text, spans) {
    const room = { __proto__: null, first: 0, count: 0 };
    try {
      const texts = await spanTexts(spans, room);
      return await postText(withSpanTexts(text, spans, texts));
    } catch (error) {
      giveRoomBack(room);
      throw error;
    }
  }

  // Where the engine has no encoder: the same base64, as character codes. Lengths are passed
  // along, never read back: the page may have replaced the getter.
  const ALPHABET = new Bytes(64);
  for (let i = 0; i < 64; i++)
    ALPHABET[i] = charCodeAt("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", i);
  function base64Codes(bytes, n) {
    const whole = n - n % 3;
    const out = new Bytes(((n + 2) / 3 | 0) * 4);
    let o = 0;
    for (let i = 0; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o++] = ALPHABET[v >> 18];
      out[o++] = ALPHABET[(v >> 12) & 63];
      out[o++] = ALPHABET[(v >> 6) & 63];
      out[o++] = ALPHABET[v & 63];
    }
    if (whole < n) {
      const v = (bytes[whole] << 16) | (whole + 1 < n ? bytes[whole + 1] << 8 : 0);
      out[o++] = ALPHABET[v >> 18];
      out[o++] = ALPHABET[(v >> 12) & 63];
      out[o++] = whole + 1 < n ? ALPHABET[(v >> 6) & 63] : 61;
      out[o++] = 61;
    }
    return out;
  }

  // ASCII reads the same in windows-1252, which is what a "latin1" decoder decodes. Each
  // chunk's length is its own, so that no getter of the page's decides how much is read.
  const CHUNK = 1 << 15;
  function asciiText(codes) {
    if (decode !== null) return decode(latin1, codes);
    const buffer = typedArrayBuffer(codes), length = bufferLength(buffer);
    let text = "";
    for (let from = 0; from < length; from += CHUNK) {
      const n = length - from < CHUNK ? length - from : CHUNK;
      const chunk = new Bytes(buffer, from, n);
      defineProperty(chunk, "length", { value: n });
      text += apply(fromCharCode, null, chunk);
    }
    return text;
  }

  // True when `value` holds nothing but plain objects, arrays and primitives, none with a
  // toJSON: then JSON.stringify needs no replacer and keeps to the engine's fast path, which
  // writes a list of numbers in a sixth of the time. Anything else, a list longer than a
  // slice, or a nesting too deep to be worth walking, goes through the replacer.
  function plain(value, depth) {
    if (value === null || typeof value !== "object") return true;
    if (depth > 32) return false;
    if (isArray(value)) {
      if (prototypeOf(value) !== ARRAY || value.toJSON !== undefined || value.length > LONG_LIST) return false;
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item !== null && typeof item === "object" && !plain(item, depth + 1)) return false;
      }
      return true;
    }
    const proto = prototypeOf(value);
    if ((proto !== OBJECT && proto !== null) || value.toJSON !== undefined) return false;
    const names = keys(value);
    for (let i = 0; i < names.length; i++)
      if (!plain(value[names[i]], depth + 1)) return false;
    return true;
  }

  // A replacer of our own: it sees each value after the page's toJSON, never the key. It
  // notes where each value's bytes lie, and each list longer than a slice, and leaves a
  // stand-in text there, which no page can write: its start is drawn for this message. Their
  // texts replace them once written.
  // Inside a long list's slices only bytes are set apart, so a list that holds itself is
  // still refused as a cycle rather than written for ever.
  function spanReplacer(spans, lists) {
    return function (key, value) {
      if (value === null || typeof value !== "object") return value;
      let span = bytesOf(value);
      if (span === null && lists && isArray(value) && prototypeOf(value) === ARRAY && value.length > LONG_LIST)
        span = { __proto__: null, list: value };
      if (span === null) return value;
      const index = spans.length;
      defineProperty(spans, index, { value: span, writable: true, enumerable: true, configurable: true });
      return spans.mark + index + ";";
    };
  }

  // Cycles, big integers, a toJSON that throws: the answer for values JSON cannot hold.
  const NOT_JSON = "message cannot be read as JSON";

  function drawMark() {
    const words = randomWords(new Uint32Array(4));
    let mark = "\u0000bytes:";
    for (let i = 0; i < 4; i++) mark += words[i].toString(16) + ".";
    return mark;
  }

  // The text with each stand-in replaced by its span's text, in order: a stand-in written
  // inside a long list's text comes after the list's own.
  function withSpanTexts(text, spans, texts) {
    for (let i = 0; i < texts.length; i++) {
      const standIn = stringify(spans.mark + i + ";");
      const at = indexOf(text, standIn);
      text = slice(text, 0, at) + texts[i] + slice(text, at + standIn.length);
    }
    return text;
  }

  // One JSON text per message, so the shell takes a single string out of it and reads the
  // rest off its main thread. The key comes first, so a
  // forged message is dropped before it is parsed. Put together by hand: only the arguments
  // pass through JSON.stringify, so no toJSON the page defines ever sees the key.
  function messageText(kind, name, args, spans) {
    let argsText;
    const value = args === undefined ? {} : args;
    try {
      argsText = plain(value, 0) ? stringify(value) : stringify(value, spanReplacer(spans, true));
    } catch (error) {
      throw NOT_JSON;
    }
    if (argsText === undefined) argsText = "null";
    return '{"key":"' + KEY + '","kind":"' + kind + '","name":' + stringify(name) + ',"args":' + argsText +
      ',"page":' + stringify(PAGE) + "}";
  }

  // A longer message goes as parts of at most PART characters, so that the shell's main
  // thread never takes one large value out of the page at once. A few are in flight at a time:
  // the page writes the next while the shell takes the one before, where waiting for each
  // answer left both sides idle by turns. Parts are answered in order, and the first refusal
  // is the message's answer.
  const PART = 1 << 20;
  const IN_FLIGHT = 4;
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const ignore = () => {};
  // Ids start at a random place, so that a new document's messages never continue the parts
  // of one the page before left unfinished.
  let nextPart = 1 + 1024 * (window.crypto && typeof window.crypto.getRandomValues === "function"
    ? window.crypto.getRandomValues(new Uint32Array(1))[0]
    : Math.floor(Math.random() * 2 ** 32));

  // Sends what `next` sends until it sends the last, a few in flight at a time; the last
  // one's answer, or the first refusal, is the answer.
  async function postInTurn(next) {
    // Answers not yet awaited, oldest first; no prototype, so no setter of the page's sees them.
    const waiting = { __proto__: null };
    let oldest = 0, count = 0;
    for (;;) {
      const part = next();
      const reply = part.reply;
      // Seen as handled at once: a refusal met while an earlier part is awaited is the answer
      // of no one, and the page must not hear of it as unhandled.
      then(reply, ignore, ignore);
      if (part.last) {
        while (oldest < count) await waiting[oldest++];
        return await reply;
      }
      waiting[count++] = reply;
      if (count - oldest >= IN_FLIGHT) await waiting[oldest++];
    }
  }

  function postParts(text) {
    const head = '{"key":"' + KEY + '","part":' + nextPart++ + ',"last":';
    let from = 0;
    return postInTurn(() => {
      let to = Math.min(from + PART, text.length);
      // Never between the halves of a surrogate pair: each part must be text of its own.
      const code = charCodeAt(text, to - 1);
      if (to < text.length && code >= 0xd800 && code <= 0xdbff) to -= 1;
      const last = to === text.length;
      const part = { __proto__: null, reply: post(head + last + "}" + slice(text, from, to)), last };
      from = to;
      return part;
    });
  }

  function postText(text) {
    return text.length > PART ? postParts(text) : post(text);
  }

  // The shell answers with the JSON text of the value, parsed here so that each object keeps
  // its keys in the order the shell wrote them.
  const NOT_HANDED = "the answer could not be handed to the page";

  // A large answer comes apart from its reply: the web process hands its text to `receive`
  // as an ArrayBuffer read from a file the shell wrote, and the reply is a marker that names
  // it. The two come by different ways, in either order; the answer is whichever comes second.
  // Either waits ANSWER_WAIT at most, and no longer than the document: a marker whose text
  // never comes rejects, a text no marker names is dropped, and its memory with it.
  const ANSWER_MARK = "#answer:";
  const ANSWER_WAIT = 30000;
  // 32 lower-case hex digits, as the shell draws them.
  function isAnswerId(id) {
    if (typeof id !== "string" || id.length !== 32) return false;
    for (let i = 0; i < 32; i++) {
      const c = charCodeAt(id, i);
      if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) return false;
    }
    return true;
  }
  const startsWith = Function.prototype.call.bind(String.prototype.startsWith);
  const cancelLater = window.clearTimeout.bind(window);
  // The engine's decoder, kept now; made at the first large answer.
  const Decoder = typeof TextDecoder === "function" ? TextDecoder : null;
  const decodeText = Decoder !== null ? method(Decoder.prototype, "decode") : null;
  let utf8 = null;
  const utf8Text = (buffer) => decodeText(utf8 === null ? (utf8 = new Decoder("utf-8")) : utf8, new Bytes(buffer));
  // id -> { buffer, timer } for texts that came first, { handed, reject, timer } for markers.
  const texts = { __proto__: null };
  const markers = { __proto__: null };

  function receive(id, buffer) {
    if (!isAnswerId(id) || !isBuffer(buffer)) return;
    const marker = markers[id];
    if (marker !== undefined) {
      delete markers[id];
      cancelLater(marker.timer);
      marker.handed(buffer);
      return;
    }
    const timer = later(() => { delete texts[id]; }, ANSWER_WAIT);
    texts[id] = { __proto__: null, buffer, timer };
  }
  const answersApart = answerChannel !== null && decodeText !== null && answerChannel(receive) === true;

  // The answer a marker names, once its text is here: a promise of the parsed value.
  function answerNamed(id) {
    return new Promise((resolve, reject) => {
      const handed = (buffer) => {
        try {
          resolve(parse(utf8Text(buffer)));
        } catch (error) {
          reject(NOT_HANDED);
        }
      };
      const text = texts[id];
      if (text !== undefined) {
        delete texts[id];
        cancelLater(text.timer);
        handed(text.buffer);
        return;
      }
      const timer = later(() => {
        delete markers[id];
        reject(NOT_HANDED);
      }, ANSWER_WAIT);
      markers[id] = { __proto__: null, handed, timer, reject };
    });
  }

  // A document put away stops waiting: what it waited for went to the page that followed.
  window.addEventListener("pagehide", () => {
    const held = keys(texts), waiting = keys(markers);
    for (let i = 0; i < held.length; i++) {
      cancelLater(texts[held[i]].timer);
      delete texts[held[i]];
    }
    for (let i = 0; i < waiting.length; i++) {
      const id = waiting[i], marker = markers[id];
      delete markers[id];
      cancelLater(marker.timer);
      marker.reject(NOT_HANDED);
    }
  });

  // The value of a reply's text: parsed, or for a marker the promise of its answer.
  function answerOf(text) {
    if (answersApart && typeof text === "string" && startsWith(text, ANSWER_MARK)) {
      const id = slice(text, ANSWER_MARK.length);
      if (isAnswerId(id)) return answerNamed(id);
    }
    return parse(text);
  }

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      let reply;
      try {
        const spans = [];
        defineProperty(spans, "mark", { value: drawMark() });
        defineProperty(spans, "inList", { value: spanReplacer(spans, false) });
        const text = messageText(kind, name, args, spans);
        reply = spans.length === 0 ? postText(text) : postWithSpans(text, spans);
      } catch (error) {
        reject(reason(error));
        return;
      }
      Promise.resolve(reply).then((text) => {
        try {
          resolve(answerOf(text));
        } catch (error) {
          reject(NOT_HANDED);
        }
      }, (error) => reject(reason(error)));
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
