// Loads the shell's page-interface scripts into a jsdom window with a fake message channel
// that records every message and answers through `reply`.
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

const SCRIPTS = new URL("../../app/shell/scripts/", import.meta.url);
export const KEY = "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a";
export const BYTES_MARK = "__shell_bytes__";
export const ALL = ["core", "dialogs", "fs", "opener", "os", "process"];

export function scriptText(name, key = KEY) {
  return readFileSync(new URL(`${name}.js`, SCRIPTS), "utf8").replaceAll("__SHELL_PAGE_KEY__", key);
}

// The bytes of a byte text, as the shell reads it: base64 with its padding, and nothing an
// encoder would not write; null otherwise.
// The round trip refuses what else an encoder would not write.
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
export function bytesOfText(text) {
  if (typeof text !== "string" || text.length % 4 !== 0 || !BASE64.test(text)) return null;
  const bytes = Buffer.from(text, "base64");
  return bytes.toString("base64") === text ? Array.from(bytes) : null;
}

// reply(message) -> value, Promise, or throws; default: every call answers null. The value
// reaches the page as the shell sends it: as its JSON text. `before`
// gets the window before the scripts run: the engine the page finds there.
// `byteChannel` gives the window the web process's channel for bytes, as the shell's own web
// views have it: `channelled` records each piece as [key, id, size, last, bytes]; a function
// given here answers each piece instead (a refusal's text, or undefined when taken, or a
// promise of either).
export function openPage({ url = "app://localhost/welcome.html", html, scripts = ALL, channel = true, reply, before,
  byteChannel } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("error", (e) => errors.push(e));
  virtualConsole.on("jsdomError", () => {}); // jsdom does not navigate; its notice is noise here
  const dom = new JSDOM(html ?? "<!doctype html><html><body></body></html>", { url, runScripts: "outside-only", virtualConsole });
  const window = dom.window;
  // `posted` holds what the channel received (one JSON text a message, or one part of a long
  // one), `sent` the messages read back, put together again from their parts.
  const posted = [];
  const sent = [];
  const answer = reply ?? (() => null);
  const parts = new Map(); // id -> text so far
  const partHead = /^\{"key":"[0-9a-f]+","part":(\d+),"last":(true|false)\}/;
  // Bytes sent before a message through the byte channel, as the shell keeps them: id -> bytes.
  const beside = new Map();
  // The shell's answers come from another process, each as a task of its own.
  const answered = () => new Promise((resolve) => setTimeout(() => resolve(null), 0));
  const byteValue = (text) => {
    if (!text.startsWith("#")) return bytesOfText(text);
    if (!beside.has(text.slice(1))) throw new Error(`bytes ${text} never came`);
    return beside.get(text.slice(1));
  };
  // Carries a message as the shell reads it: one text. Typed arrays and ArrayBuffers would
  // arrive as empty objects, so core.js writes bytes into the text as base64; `sent` shows
  // each where it stood as the list of byte values a command receives.
  const shellChannel = {
    postMessage(value) {
      posted.push(value);
      let text = value;
      if (typeof text !== "string") throw new TypeError("not a message core.js sends");
      const part = partHead.exec(text);
      if (part) {
        const whole = (parts.get(part[1]) ?? "") + text.slice(part[0].length);
        parts.set(part[1], whole);
        if (part[2] === "false") return answered();
        parts.delete(part[1]);
        text = whole;
      }
      const message = JSON.parse(text, (key, v) =>
        v && typeof v === "object" && !Array.isArray(v) && Object.keys(v).length === 1 && BYTES_MARK in v
          ? byteValue(v[BYTES_MARK])
          : v);
      sent.push(message);
      // The shell answers with the value's JSON text, which core.js parses.
      return Promise.resolve().then(() => answer(message)).then((v) => JSON.stringify(v === undefined ? null : v));
    },
  };
  if (channel) window.webkit = { messageHandlers: { shell: shellChannel } };
  const channelled = [];
  if (byteChannel) {
    const refusal = typeof byteChannel === "function" ? byteChannel : () => undefined;
    const held = new Map(); // id -> the pieces so far
    const send = (key, id, size, last, bytes, done) => {
      if (!(bytes instanceof window.Uint8Array) || typeof done !== "function") return false;
      const piece = [key, id, size, last, new Uint8Array(bytes)];
      channelled.push(piece);
      // A refusal's text, undefined when taken, or a promise of either (a room that waits).
      const why = refusal(piece);
      const so_far = (held.get(id) ?? []).concat([piece[4]]);
      held.set(id, so_far);
      Promise.resolve(why).then((said) => {
        if (said === undefined && last) beside.set(String(id), Buffer.concat(so_far));
        setTimeout(() => done(said), 0);
      });
      return true;
    };
    Object.defineProperty(window, "__shell_byte_channel__", { value: send, configurable: true });
  }
  if (before) before(window);
  for (const name of scripts) window.eval(scriptText(name));
  return { dom, window, sent, posted, errors, channel: shellChannel, channelled };
}

// Lets queued promise reactions run.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
