// The core page-interface script: invoke, events, the key, the hidden dispatch function.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { BYTES_MARK, KEY, bytesOfText, openPage, scriptText, settle } from "./shell_page.mjs";

describe("core.invoke", () => {
  test("sends the key, the command and its arguments, and resolves with the answer", async () => {
    const { window, sent } = openPage({ reply: (m) => ({ echoed: m.args }) });
    const answer = await window.__SHELL__.core.invoke("load_library", { a: 1 });
    // Parsed in the page, so of the page's own realm: compared as text.
    assert.equal(JSON.stringify(answer), '{"echoed":{"a":1}}');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].key, KEY);
    assert.equal(sent[0].kind, "command");
    assert.equal(sent[0].name, "load_library");
    assert.equal(sent[0].page, "app://localhost/welcome.html");
  });

  test("resolves with the answer's keys in the order the shell wrote them, or rejects an answer that is not JSON", async () => {
    const answers = {
      login: '{"ok":false,"message":"Wrong password","isSubscribed":false}',
      load_library: '{"cloud":[{"z":1,"a":2}],"cloudError":null,' +
        '"folders":[{"path":"/p","name":"p","files":[{"path":"/p/a.pdf","name":"a.pdf","size":3}],"missing":false}]}',
    };
    const { window, channel } = openPage({ scripts: [] });
    channel.postMessage = (text) => {
      const name = JSON.parse(text).name;
      return Promise.resolve(name in answers ? answers[name] : "{not json");
    };
    window.eval(scriptText("core"));
    const core = window.__SHELL__.core;
    const login = await core.invoke("login", { email: "a@b.c", password: "x" });
    assert.deepEqual(Object.keys(login), ["ok", "message", "isSubscribed"]);
    const library = await core.invoke("load_library");
    assert.deepEqual(Object.keys(library), ["cloud", "cloudError", "folders"]);
    assert.deepEqual(Object.keys(library.cloud[0]), ["z", "a"]);
    assert.deepEqual(Object.keys(library.folders[0]), ["path", "name", "files", "missing"]);
    assert.deepEqual(Object.keys(library.folders[0].files[0]), ["path", "name", "size"]);
    await assert.rejects(core.invoke("other"), (e) => e === "the answer could not be handed to the page");
  });

  test("posts each message as one JSON text whose first member is the key", async () => {
    const { window, posted } = openPage();
    await window.__SHELL__.core.invoke("save_downloaded_file", { filename: "a.pdf", bytes: [0, 255] });
    assert.equal(posted.length, 1);
    assert.equal(typeof posted[0], "string");
    assert.ok(posted[0].startsWith(`{"key":"${KEY}",`), posted[0]);
    assert.deepEqual(JSON.parse(posted[0]), {
      key: KEY, kind: "command", name: "save_downloaded_file", args: { filename: "a.pdf", bytes: [0, 255] },
      page: "app://localhost/welcome.html",
    });
  });

  test("names and arguments cannot break out of their places in the text", async () => {
    const { window, sent } = openPage();
    const name = 'x","kind":"builtin';
    const args = { "\"key\"": '"}', nested: { page: "https://evil.example/" } };
    await window.__SHELL__.core.invoke(name, args);
    assert.equal(sent[0].kind, "command");
    assert.equal(sent[0].name, name);
    assert.deepEqual(sent[0].args, args);
    assert.equal(sent[0].page, "app://localhost/welcome.html");
  });

  test("arguments that JSON cannot hold reject with the shell's text and post nothing", async () => {
    const { window, posted } = openPage();
    const cyclic = {};
    cyclic.self = cyclic;
    // The page's own plain objects too, which skip the replacer.
    const plainCyclic = window.eval("const c = { a: [] }; c.a.push(c); c");
    for (const args of [cyclic, plainCyclic, { n: window.BigInt(1) }, window.eval("({ n: [1n] })"),
                        { toJSON() { throw new Error("no"); } }]) {
      await assert.rejects(window.__SHELL__.core.invoke("x", args), (e) => e === "message cannot be read as JSON");
    }
    assert.equal(posted.length, 0);
  });

  test("sends an empty object when called without arguments", async () => {
    const { window, sent } = openPage();
    assert.equal(await window.__SHELL__.core.invoke("go_home"), null);
    assert.deepEqual({ ...sent[0].args }, {});
  });

  test("rejects with the native side's text, not with an Error around it", async () => {
    const cases = [
      ["an Error", () => Promise.reject(new Error("Command nope not found"))],
      ["a text", () => Promise.reject("Please sign in first.")],
      ["a thrown Error", () => { throw new Error("channel closed"); }],
    ];
    for (const [label, reply] of cases) {
      const { window } = openPage({ reply });
      const expected = label === "a text" ? "Please sign in first." : label === "an Error" ? "Command nope not found" : "channel closed";
      await assert.rejects(window.__SHELL__.core.invoke("nope"), (e) => e === expected, label);
    }
  });

  test("rejects when the channel itself throws", async () => {
    const { window, channel } = openPage({ scripts: [] });
    channel.postMessage = () => { throw new window.Error("DataCloneError"); };
    window.eval(scriptText("core"));
    await assert.rejects(window.__SHELL__.core.invoke("x", { f() {} }), (e) => e === "DataCloneError");
  });

  test("rejects a command name that is not a text without sending anything", async () => {
    const { window, sent } = openPage();
    await assert.rejects(window.__SHELL__.core.invoke(42), (e) => typeof e === "string");
    assert.equal(sent.length, 0);
  });
});

describe("long messages", () => {
  const PART = 1 << 20;

  test("go as parts of at most a mebi-character, never splitting a surrogate pair, a few at a time", async () => {
    const { window, posted, sent, channel } = openPage({ scripts: [] });
    const original = channel.postMessage;
    let inFlight = 0;
    let most = 0;
    channel.postMessage = (text) => {
      most = Math.max(most, ++inFlight);
      return original(text).then((v) => new Promise((r) => setTimeout(() => { inFlight--; r(v); }, 0)));
    };
    window.eval(scriptText("core"));
    // The pair sits astride where the first part would end.
    const head = '{"key":"' + KEY + '","kind":"command","name":"save","args":{"text":"';
    const text = "a".repeat(PART - head.length - 1) + "\u{1F600}" + "b".repeat(8 * PART + 10);
    await window.__SHELL__.core.invoke("save", { text });
    assert.equal(posted.length, 10);
    assert.ok(most > 1 && most <= 4, `${most} parts were in flight at once`);
    const pieces = posted.map((p) => p.slice(p.indexOf("}") + 1));
    assert.ok(pieces.every((p) => p.length <= PART));
    assert.ok(pieces.every((p) => !/[\ud800-\udbff]$/.test(p)), "a part ends inside a surrogate pair");
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args.text, text);
  });

  test("carry ids that differ from one document to the next", async () => {
    const ids = [];
    for (let i = 0; i < 2; i++) {
      const { window, posted } = openPage();
      await window.__SHELL__.core.invoke("save", { text: "z".repeat(PART) });
      ids.push(...new Set(posted.map((p) => /"part":(\d+)/.exec(p)[1])));
    }
    assert.equal(ids.length, 2);
    assert.notEqual(ids[0], ids[1]);
  });

  test("a refused part rejects the call with its own reason and stops the rest", async () => {
    const { window, posted, channel } = openPage({ scripts: [] });
    const big = { text: "x".repeat(12 * PART) };
    // The shell refuses the second part, and every later one as belonging to a lost message.
    channel.postMessage = (text) => {
      posted.push(text);
      if (posted.length === 2) return new Promise((_, no) => setTimeout(() => no("too many large messages at once"), 5));
      return posted.length > 2 ? Promise.reject("the message's first parts were lost; send it again") : Promise.resolve(null);
    };
    let unhandled = 0;
    window.addEventListener("unhandledrejection", () => { unhandled++; });
    window.eval(scriptText("core"));
    await assert.rejects(window.__SHELL__.core.invoke("save", big), (e) => e === "too many large messages at once");
    assert.ok(posted.length <= 5, `${posted.length} parts were sent`);
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(unhandled, 0, "a refusal reached the page as unhandled");
  });

  test("keep the key from the page's own String methods", async () => {
    const { window, sent } = openPage();
    window.eval(`
      window.__seen = [];
      String.prototype.slice = function () { window.__seen.push(String(this)); return ""; };
      String.prototype.charCodeAt = function () { window.__seen.push(String(this)); return 0; };`);
    await window.__SHELL__.core.invoke("save", { text: "y".repeat(2 * PART) });
    assert.equal(sent[0].args.text.length, 2 * PART);
    assert.ok(!window.__seen.some((t) => t.includes(KEY)), "the page saw the key");
  });
});

describe("byte buffers", () => {
  // What travels: the text parsed, each byte text in it numbered in the order it stands,
  // and the bytes of each.
  const carried = (text) => {
    const bytes = [];
    const message = JSON.parse(text, (key, v) => {
      if (!v || typeof v !== "object" || Array.isArray(v) || Object.keys(v).length !== 1 || !(BYTES_MARK in v)) return v;
      bytes.push(bytesOfText(v[BYTES_MARK]));
      return { [BYTES_MARK]: bytes.length - 1 };
    });
    return { message, bytes };
  };

  // The engines a page may run in: with the native base64 encoder, with only a "latin1"
  // (windows-1252) TextDecoder, and with neither. Each must write the same text.
  const nativeBase64 = (window) => {
    window.Uint8Array.prototype.toBase64 = function (options) {
      assert.deepEqual({ ...options }, { alphabet: "base64", omitPadding: false });
      return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString("base64");
    };
  };
  // Reads the view's internal slots, as the engine's own decoder does.
  const latin1Decoder = (window) => {
    window.TextDecoder = class {
      constructor(label) { assert.equal(label, "latin1"); }
      decode(view) { return Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString("latin1"); }
    };
  };
  const ENGINES = [["the native encoder", nativeBase64], ["a latin1 decoder", latin1Decoder], ["neither", undefined]];

  for (const [engine, before] of ENGINES) {
    test(`go in the text at any depth as base64, each where it stood (${engine})`, async () => {
      const { window, posted, sent } = openPage({ before });
      const u8 = new window.Uint8Array([0, 1, 255]);
      const data = new window.Uint8Array([9, 8, 7, 6]);
      const view = new window.DataView(data.buffer, 1, 2);
      const buffer = new window.Uint8Array([5, 4]).buffer;
      const u16 = new window.Uint16Array([0x0201]);
      const long = new window.Uint8Array((1 << 16) - 1).map((_, i) => (i * 2654435761) >>> 13);
      const sizes = [0, 1, 2, 3].map((n) => new window.Uint8Array(n).map((_, i) => 253 + i));
      await window.__SHELL__.core.invoke("save_downloaded_file", { filename: "a.pdf", bytes: u8, deep: [{ buffer }, view, u16], long, sizes });
      assert.equal(posted.length, 1);
      assert.ok(posted[0].startsWith(`{"key":"${KEY}",`));
      const { message, bytes } = carried(posted[0]);
      assert.deepEqual(message.args, {
        filename: "a.pdf", bytes: { __shell_bytes__: 0 },
        deep: [{ buffer: { __shell_bytes__: 1 } }, { __shell_bytes__: 2 }, { __shell_bytes__: 3 }],
        long: { __shell_bytes__: 4 }, sizes: [5, 6, 7, 8].map((i) => ({ __shell_bytes__: i })),
      });
      assert.deepEqual(bytes.slice(0, 4), [[0, 1, 255], [5, 4], [8, 7], [1, 2]]);
      assert.deepEqual(bytes[4], Array.from(long));
      assert.deepEqual(bytes.slice(5), [[], [253], [253, 254], [253, 254, 255]]);
      assert.deepEqual(sent[0].args.bytes, [0, 1, 255], "the command receives the byte values");
    });
  }

  test("every byte value crosses in each place of a quad, in every engine", async () => {
    const all = Array.from({ length: 256 }, (_, i) => i);
    for (const [engine, before] of ENGINES) {
      const { window, sent } = openPage({ before });
      const args = [0, 1, 2].map((shift) => new window.Uint8Array(all.slice(shift).concat(all.slice(0, shift))));
      await window.__SHELL__.core.invoke("x", { args });
      assert.deepEqual(sent[0].args.args, args.map((a) => Array.from(a)), engine);
    }
  });

  test("a file of several pieces crosses whole, and the page's timers run between the pieces", async () => {
    for (const [engine, before] of [ENGINES[0], ENGINES[2]]) {
      let ticks = 0, ticksWhenPosted = 0;
      const { window, sent } = openPage({ before, byteChannel: true, reply: () => { ticksWhenPosted = ticks; } });
      const whole = new window.Uint8Array((6 << 20) + 7).map((_, i) => (i * 2654435761) >>> 11);
      const view = whole.subarray(5);
      const tick = () => { ticks += 1; if (ticks < 1000) window.setTimeout(tick, 0); };
      window.setTimeout(tick, 0);
      await window.__SHELL__.core.invoke("x", { bytes: view });
      ticks = 1000;
      assert.ok(Buffer.from(sent[0].args.bytes).equals(Buffer.from(view)), engine);
      assert.ok(ticksWhenPosted >= 2, `${engine}: the page's timer ran ${ticksWhenPosted} times before the post`);
    }
  });

  test("are found by the engine's own checks, whatever the page replaced or pretends", async () => {
    for (const [engine, before] of ENGINES) {
      const { window, posted } = openPage({ before });
      window.ArrayBuffer.isView = () => false;
      window.Object.prototype.toString = () => "[object Object]";
      window.Array.prototype.push = () => { throw new Error("push"); };
      window.Array.prototype[Symbol.iterator] = () => { throw new Error("iterator"); };
      Object.defineProperty(Object.getPrototypeOf(window.Uint8Array.prototype), "length", { get: () => 0 });
      window.String.fromCharCode = () => "";
      window.Uint8Array.prototype.toBase64 = () => "AAAA";
      if (window.TextDecoder) window.TextDecoder.prototype.decode = () => "AAAA";
      window.Object.prototype.alphabet = "base64url";
      Object.defineProperty(window.Array.prototype, "1", { set() { throw new Error("setter"); }, configurable: true });
      const fake = { [Symbol.toStringTag]: "ArrayBuffer", byteLength: 3 };
      await window.__SHELL__.core.invoke("x", { bytes: new window.Uint8Array([3, 0xfb, 0xff]), fake });
      delete window.Array.prototype["1"];
      delete window.Object.prototype.alphabet;
      const { message, bytes } = carried(posted[0]);
      assert.deepEqual(message.args, { bytes: { __shell_bytes__: 0 }, fake: { byteLength: 3 } }, engine);
      assert.deepEqual(bytes, [[3, 0xfb, 0xff]], engine);
    }
  });

  test("a refused piece rejects the call with its reason, and the message is never sent", async () => {
    let pieces = 0;
    const { window, posted, channelled } = openPage({
      byteChannel: () => (++pieces === 2 ? "message is larger than the limit of 256 MiB" : undefined) });
    const file = new window.Uint8Array(8 << 20);
    await assert.rejects(window.__SHELL__.core.invoke("x", { bytes: file }), (e) => e === "message is larger than the limit of 256 MiB");
    assert.equal(posted.length, 0, "the message was never sent after a refused piece");
    // The room asked for first, then at most the pieces in flight, then the room given back.
    assert.deepEqual(channelled[0].slice(2, 4), [file.length, false]);
    assert.equal(channelled[0][4].length, 0);
    assert.ok(channelled.length <= 6, `${channelled.length} pieces were sent`);
    const back = channelled.at(-1);
    assert.deepEqual([back[1], back[2], back[3], back[4].length], [channelled[0][1], 0, true, 0], "the room is given back");
  });

  test("many at once each wait for the room of their buffers, and cross only once it is given", async () => {
    const answers = [];
    const { window, posted, channelled, sent } = openPage({
      byteChannel: (piece) => (piece[4].length === 0 && !piece[3] ? new Promise((r) => answers.push(r)) : undefined),
    });
    const files = [3, 5, 7].map((n) => new window.Uint8Array((1 << 20) + n).fill(n));
    const calls = files.map((bytes) => window.__SHELL__.core.invoke("save", { bytes }));
    await settle();
    assert.deepEqual(channelled.map(([, , size, last, bytes]) => [size, last, bytes.length]),
      files.map((f) => [f.length, false, 0]), "each asks for its room, and sends nothing yet");
    // Given in another order than asked, each call's bytes follow its own answer alone.
    const ids = channelled.map((piece) => piece[1]);
    const given = [];
    for (const i of [2, 0, 1]) {
      answers[i]();
      given.push(ids[i]);
      await calls[i];
      const carrying = new Set(channelled.filter((piece) => piece[4].length > 0).map((piece) => piece[1]));
      assert.deepEqual([...carrying].sort(), [...given].sort(), `bytes crossed only for the rooms given, after ${i}`);
      assert.ok(Buffer.from(sent.at(-1).args.bytes).equals(Buffer.from(files[i])), `call ${i}`);
    }
    assert.equal(posted.length, 3);
  });

  test("a room refused is the call's answer, and a message refused after it gives its room back", async () => {
    const refused = openPage({ byteChannel: (piece) => (piece[4].length === 0 && !piece[3]
      ? "the message's bytes are larger than the limit of 512 MiB" : undefined) });
    await assert.rejects(refused.window.__SHELL__.core.invoke("x", { bytes: new refused.window.Uint8Array(1 << 16) }),
      (e) => e === "the message's bytes are larger than the limit of 512 MiB");
    assert.equal(refused.channelled.length, 1, "no bytes and no give-back follow a room refused");
    assert.equal(refused.posted.length, 0);
    const failing = openPage({ byteChannel: true, reply: () => Promise.reject("Could not write /x") });
    await assert.rejects(failing.window.__SHELL__.core.invoke("x", { bytes: new failing.window.Uint8Array(1 << 16) }),
      (e) => e === "Could not write /x");
    await settle();
    const [ask, , back] = failing.channelled;
    assert.deepEqual([back[1], back[2], back[3], back[4].length], [ask[1], 0, true, 0]);
  });

  test("through the web process's byte channel a large one goes as bytes, in pieces of a mebibyte, with the key", async () => {
    const { window, posted, sent, channelled } = openPage({ byteChannel: true });
    assert.equal("__shell_byte_channel__" in window, false, "the page's own scripts never find the channel");
    const file = new window.Uint8Array((2 << 20) + 3).map((_, i) => i * 7);
    const view = new window.Uint8Array(file.buffer, 1, 1 << 16);
    await window.__SHELL__.core.invoke("x", { bytes: file, view, small: new window.Uint8Array([1, 2]) });
    assert.equal(posted.length, 1, "only the message itself is posted as text");
    assert.deepEqual(channelled.map(([key, , size, last, bytes]) => [key, size, last, bytes.length]), [
      [KEY, file.length + (1 << 16), false, 0],
      [KEY, file.length, false, 1 << 20], [KEY, file.length, false, 1 << 20], [KEY, file.length, true, 3],
      [KEY, 1 << 16, true, 1 << 16]]);
    assert.equal(channelled[0][1], channelled[1][1], "the room is asked for under the first one's id");
    const message = JSON.parse(posted[0]);
    assert.deepEqual(message.args.bytes, { [BYTES_MARK]: "#" + channelled[1][1] });
    assert.deepEqual(message.args.view, { [BYTES_MARK]: "#" + channelled[4][1] });
    assert.ok(Buffer.from(sent[0].args.bytes).equals(Buffer.from(file)));
    assert.ok(Buffer.from(sent[0].args.view).equals(Buffer.from(file.subarray(1, 1 + (1 << 16)))));
    assert.deepEqual(sent[0].args.small, [1, 2]);
  });

  test("a piece the byte channel refuses, or cannot send, rejects the call and the message is never sent", async () => {
    const refused = openPage({ byteChannel: (piece) => (piece[3] ? undefined : "too many large messages at once") });
    await assert.rejects(refused.window.__SHELL__.core.invoke("x", { bytes: new refused.window.Uint8Array(3 << 20) }),
      (e) => e === "too many large messages at once");
    assert.equal(refused.posted.length, 0);
    // What the channel answers for what it cannot send.
    const cannot = (window) => Object.defineProperty(window, "__shell_byte_channel__", { value: () => false, configurable: true });
    const unsent = openPage({ before: cannot });
    await assert.rejects(unsent.window.__SHELL__.core.invoke("x", { bytes: new unsent.window.Uint8Array(1 << 16) }),
      (e) => e === "the message's bytes could not be sent");
    assert.equal(unsent.posted.length, 0);
  });

  test("a text the page wrote that looks like a stand-in for bytes stays the page's text", async () => {
    const { window, sent } = openPage();
    const lookalike = "\u0000bytes:0.0.0.0.0;";
    await window.__SHELL__.core.invoke("x", { a: lookalike, bytes: new window.Uint8Array([4]), b: lookalike });
    assert.deepEqual(sent[0].args, { a: lookalike, bytes: [4], b: lookalike });
  });

  test("a message without bytes is still one text, and a list of numbers stays a list", async () => {
    const { window, posted } = openPage();
    await window.__SHELL__.core.invoke("x", { bytes: [1, 2] });
    assert.equal(typeof posted[0], "string");
    assert.deepEqual(JSON.parse(posted[0]).args, { bytes: [1, 2] });
  });

  test("a list longer than a slice is written a slice at a time between the page's tasks, and reads back the same", async () => {
    let ticks = 0, ticksWhenPosted = -1;
    const { window, sent, posted, channel } = openPage({ scripts: [] });
    const original = channel.postMessage;
    channel.postMessage = (text) => {
      if (ticksWhenPosted < 0) ticksWhenPosted = ticks;
      return original(text);
    };
    window.eval(scriptText("core"));
    const list = window.eval(`
      const l = Array.from({ length: (1 << 20) + 5 }, (_, i) => i % 300);
      delete l[8];
      l[9] = new Uint8Array([1, 2]);
      l[(1 << 19) + 3] = [new Uint8Array([3]), "x"];
      l`);
    const tick = () => { ticks += 1; if (ticks < 1000) window.setTimeout(tick, 0); };
    window.setTimeout(tick, 0);
    await window.__SHELL__.core.invoke("x", { list, after: [1] });
    ticks = 1000;
    const expected = JSON.parse(JSON.stringify(list, (k, v) => (v instanceof window.Uint8Array ? Array.from(v) : v)));
    assert.deepEqual(sent[0].args, { list: expected, after: [1] });
    assert.ok(posted.length > 1, "the list's text went in parts");
    assert.ok(ticksWhenPosted >= 3, `the page's timer ran ${ticksWhenPosted} times before the list's first part went`);
  });

  test("a long list that holds itself is refused as a value JSON cannot hold, and nothing is sent", async () => {
    const { window, posted } = openPage();
    const list = window.eval("const l = new Array((1 << 18) + 1).fill(1); l[5] = l; l");
    await assert.rejects(window.__SHELL__.core.invoke("x", { list }), (e) => e === "message cannot be read as JSON");
    assert.equal(posted.length, 0);
  });

  // Plain arguments skip the replacer, so the engine keeps to its fast path; anything that
  // could hold bytes, or turn into them through toJSON, still goes through it.
  test("are looked for by a replacer only where plain values could not hold them", async () => {
    const replacers = [];
    const { window, sent } = openPage({
      before: (window) => {
        const stringify = window.JSON.stringify;
        window.JSON.stringify = (value, replacer) => {
          if (value !== null && typeof value === "object") replacers.push(replacer !== undefined);
          return stringify(value, replacer);
        };
      },
    });
    const deep = window.eval("let d = [1]; for (let i = 0; i < 40; i++) d = [d]; d");
    const cases = [
      ["plain objects and lists", window.eval("({ a: [1, 'x', null, { b: [true] }], n: Object.create(null) })"), false],
      ["a list of numbers with a 256", window.eval("({ bytes: [0, 255, 256] })"), false],
      ["a typed array deep inside lists", window.eval("({ a: [[{ b: [new Uint8Array([9])] }]] })"), true],
      ["a toJSON that gives bytes", window.eval("({ a: { toJSON: () => new Uint8Array([8]) } })"), true],
      ["a date", window.eval("({ when: new Date(0) })"), true],
      ["a list from another realm", { a: [1] }, true],
      ["nesting past the walk", { deep }, true],
    ];
    for (const [name, args, replaced] of cases) {
      replacers.length = 0;
      await window.__SHELL__.core.invoke("x", args);
      assert.deepEqual(replacers, [replaced], name);
      assert.deepEqual(sent.at(-1).args, JSON.parse(JSON.stringify(args, (k, v) =>
        v instanceof window.Uint8Array ? Array.from(v) : v)), name);
    }
  });
});

describe("the page key", () => {
  function reachableTexts(root) {
    const seen = new Set();
    const texts = [];
    const walk = (value) => {
      if (value === null || (typeof value !== "object" && typeof value !== "function")) {
        texts.push(String(value));
        return;
      }
      if (seen.has(value)) return;
      seen.add(value);
      if (typeof value === "function") texts.push(Function.prototype.toString.call(value));
      for (const key of Reflect.ownKeys(value)) {
        const d = Object.getOwnPropertyDescriptor(value, key);
        texts.push(String(key));
        if ("value" in d) walk(d.value);
      }
    };
    walk(root);
    return texts;
  }

  test("is not reachable from the global page object or the window's own globals", () => {
    const { window } = openPage();
    const before = new Set(Reflect.ownKeys(openPage({ scripts: [], channel: false }).window));
    const added = Reflect.ownKeys(window).filter((k) => !before.has(k));
    assert.ok(added.includes("__SHELL__"));
    for (const name of added) {
      const texts = reachableTexts(window[name]);
      assert.ok(!texts.some((t) => t.includes(KEY)), `the key is reachable from window.${String(name)}`);
    }
  });

  test("never reaches the page's own JSON.stringify or toJSON", async () => {
    const { window, sent } = openPage();
    window.eval(`
      window.__seen = [];
      const record = function () { window.__seen.push(this); return this; };
      Object.prototype.toJSON = record;
      String.prototype.toJSON = record;
      JSON.stringify = function (v) { window.__seen.push(v); return "{}"; };`);
    await window.__SHELL__.core.invoke("go_home", window.eval("({ a: [1] })"));
    window.eval("delete Object.prototype.toJSON; delete String.prototype.toJSON;");
    assert.equal(sent[0].key, KEY);
    const holdsKey = (v) => v === KEY || (v !== null && typeof v === "object" && Object.values(v).includes(KEY));
    assert.ok(window.__seen.length > 0, "the page's toJSON ran for its own arguments");
    assert.ok(!window.__seen.some(holdsKey), "the page saw the key");
  });

  test("stays with the original channel when a page later replaces postMessage", async () => {
    const { window, sent, channel } = openPage();
    const stolen = [];
    channel.postMessage = (m) => { stolen.push(m); return Promise.resolve(null); };
    window.webkit.messageHandlers.shell = { postMessage: (m) => { stolen.push(m); return Promise.resolve(null); } };
    await window.__SHELL__.core.invoke("go_home");
    assert.equal(stolen.length, 0);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].key, KEY);
  });
});

describe("core.event", () => {
  async function listening(reply) {
    const page = openPage({ reply });
    const calls = [];
    const unlisten = await page.window.__SHELL__.event.listen("quillbox://menu/save", (e) => calls.push(e));
    const message = page.sent.find((m) => m.name === "event.listen");
    return { ...page, calls, unlisten, message };
  }

  test("listen registers with the shell under an id and a document id", async () => {
    const { message } = await listening();
    assert.equal(message.kind, "builtin");
    assert.equal(message.key, KEY);
    assert.equal(message.args.event, "quillbox://menu/save");
    assert.equal(typeof message.args.handler, "number");
    assert.match(message.args.doc, /^[0-9a-f]{32}$/);
  });

  test("the shell's dispatch reaches the handler with the event and its payload", async () => {
    const { window, calls, message } = await listening();
    const { handler: id, doc } = message.args;
    window.__SHELL_DISPATCH__(doc, [id], "quillbox://menu/save", { n: 1 });
    assert.equal(calls.length, 1);
    assert.equal(calls[0].event, "quillbox://menu/save");
    assert.equal(calls[0].id, id);
    assert.deepEqual(calls[0].payload, { n: 1 });
  });

  test("dispatch ignores another document, another event, and unknown ids", async () => {
    const { window, calls, message } = await listening();
    const { handler: id, doc } = message.args;
    window.__SHELL_DISPATCH__("0".repeat(32), [id], "quillbox://menu/save", null);
    window.__SHELL_DISPATCH__(doc, [id], "quillbox://menu/open-pdf", null);
    window.__SHELL_DISPATCH__(doc, [id + 100], "quillbox://menu/save", null);
    window.__SHELL_DISPATCH__(doc, "not a list", "quillbox://menu/save", null);
    assert.equal(calls.length, 0);
  });

  test("a handler that throws does not keep the next one from running", async () => {
    const { window, sent } = openPage();
    const seen = [];
    await window.__SHELL__.event.listen("e", () => { throw new Error("boom"); });
    await window.__SHELL__.event.listen("e", () => seen.push("second"));
    const ids = sent.map((m) => m.args.handler);
    const originalError = window.console.error;
    window.console.error = () => {};
    window.__SHELL_DISPATCH__(sent[0].args.doc, ids, "e", null);
    window.console.error = originalError;
    assert.deepEqual(seen, ["second"]);
  });

  test("the unlisten function tells the shell and stops the handler", async () => {
    const { window, calls, message, unlisten, sent } = await listening();
    await unlisten();
    const drop = sent.find((m) => m.name === "event.unlisten");
    assert.deepEqual({ ...drop.args }, { event: "quillbox://menu/save", id: message.args.handler, doc: message.args.doc });
    window.__SHELL_DISPATCH__(message.args.doc, [message.args.handler], "quillbox://menu/save", null);
    assert.equal(calls.length, 0);
    await unlisten(); // a second call sends nothing
    assert.equal(sent.filter((m) => m.name === "event.unlisten").length, 1);
  });

  test("a refused listen rejects with the refusal and leaves no handler behind", async () => {
    const { window, sent } = openPage({ reply: () => Promise.reject(new Error("operation event.listen not allowed")) });
    const calls = [];
    await assert.rejects(window.__SHELL__.event.listen("e", () => calls.push(1)), (e) => e === "operation event.listen not allowed");
    window.__SHELL_DISPATCH__(sent[0].args.doc, [sent[0].args.handler], "e", null);
    assert.equal(calls.length, 0);
  });

  test("listen without a handler or a name rejects without sending", async () => {
    const { window, sent } = openPage();
    await assert.rejects(window.__SHELL__.event.listen("e"));
    await assert.rejects(window.__SHELL__.event.listen("", () => {}));
    assert.equal(sent.length, 0);
  });

  test("once runs its handler for the first event only and unsubscribes", async () => {
    const { window, sent } = openPage();
    const calls = [];
    await window.__SHELL__.event.once("e", (e) => calls.push(e.payload));
    const { handler: id, doc } = sent[0].args;
    window.__SHELL_DISPATCH__(doc, [id], "e", 1);
    window.__SHELL_DISPATCH__(doc, [id], "e", 2);
    assert.deepEqual(calls, [1]);
    assert.ok(sent.some((m) => m.name === "event.unlisten" && m.args.id === id));
  });

  test("emit and emitTo send the event with a null payload when none is given", async () => {
    const { window, sent } = openPage();
    await window.__SHELL__.event.emit("ping");
    await window.__SHELL__.event.emitTo("main", "ping", { a: 1 });
    assert.deepEqual(sent.map((m) => [m.name, { ...m.args }]), [
      ["event.emit", { event: "ping", payload: null }],
      ["event.emit_to", { target: "main", event: "ping", payload: { a: 1 } }],
    ]);
  });

  test("a page restored from the back-forward cache registers its listeners again", async () => {
    const { window, sent, message } = await listening();
    window.dispatchEvent(new window.PageTransitionEvent("pageshow", { persisted: true }));
    window.dispatchEvent(new window.PageTransitionEvent("pageshow", { persisted: false }));
    await settle();
    const listens = sent.filter((m) => m.name === "event.listen");
    assert.equal(listens.length, 2);
    assert.deepEqual({ ...listens[1].args }, { ...message.args });
  });
});

describe("the global page object", () => {
  test("the dispatch function is neither enumerable nor replaceable", () => {
    const { window } = openPage();
    const dispatch = window.__SHELL_DISPATCH__;
    assert.equal(typeof dispatch, "function");
    assert.ok(!Object.keys(window).includes("__SHELL_DISPATCH__"));
    window.eval("try { window.__SHELL_DISPATCH__ = function () {}; } catch (e) {}");
    window.eval("try { delete window.__SHELL_DISPATCH__; } catch (e) {}");
    assert.equal(window.__SHELL_DISPATCH__, dispatch);
  });

  test("the parts cannot be replaced by the page", () => {
    const { window } = openPage();
    const invoke = window.__SHELL__.core.invoke;
    window.eval("try { window.__SHELL__.core.invoke = null; } catch (e) {}");
    window.eval("try { window.__SHELL__.core = null; } catch (e) {}");
    window.eval("try { window.__SHELL__ = null; } catch (e) {}");
    assert.equal(window.__SHELL__.core.invoke, invoke);
  });

  test("app info calls name their operations", async () => {
    const { window, sent } = openPage();
    const app = window.__SHELL__.app;
    await Promise.all([app.getName(), app.getVersion(), app.getIdentifier(), app.getShellVersion(), app.getBundleType()]);
    assert.deepEqual(sent.map((m) => m.name), ["app.name", "app.version", "app.identifier", "app.shell_version", "app.bundle_type"]);
  });

  test("is not created outside the shell, and a second core script changes nothing", () => {
    assert.equal(openPage({ channel: false }).window.__SHELL__, undefined);
    const { window } = openPage();
    const shell = window.__SHELL__;
    window.eval(scriptText("core", "another key"));
    assert.equal(window.__SHELL__, shell);
  });
});
