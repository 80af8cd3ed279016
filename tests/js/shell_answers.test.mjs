// Large answers that come apart from their reply: the text through the web process's answer
// channel as an ArrayBuffer, the reply a marker naming it, in either order.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { openPage, scriptText, settle } from "./shell_page.mjs";

const MARK = "#answer:";
const NOT_HANDED = "the answer could not be handed to the page";
const WAIT = 30000;
const idOf = (n) => "ab" + n.toString(16).padStart(30, "0");
// Keys in no sorted order, and characters of one to four bytes of UTF-8.
const TEXT = '{"zeta":[{"name":"é文😀.pdf","size":3}],"alpha":null,"mid":"x"}';
const bufferOf = (text) => {
  const bytes = new TextEncoder().encode(text);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
};

// A page whose shell answers every call with `replyOf(message)` (a text as the reply carries
// it), whose web process gave it an answer channel, and whose timers run only when told.
function answerPage({ replyOf, channel = true } = {}) {
  const registered = [];
  const timers = new Map();
  let nextTimer = 1;
  const before = (window) => {
    window.TextDecoder = TextDecoder;  // the engine's own; jsdom has none
    window.setTimeout = (fn, ms) => (timers.set(nextTimer, { fn, ms }), nextTimer++);
    window.clearTimeout = (id) => timers.delete(id);
    if (channel)
      Object.defineProperty(window, "__shell_answer_channel__", {
        value: (receiver) => registered.push(receiver) === 1,
        configurable: true,
      });
  };
  const page = openPage({ scripts: [], before });
  page.channel.postMessage = (text) => Promise.resolve(replyOf(JSON.parse(text)));
  page.window.eval(scriptText("core"));
  // Runs the timers set for `ms`, as if that long had passed.
  const pass = (ms) => {
    for (const [id, timer] of [...timers]) if (timer.ms === ms && timers.delete(id)) timer.fn();
  };
  const invoke = (name) => page.window.__SHELL__.core.invoke(name);
  return { ...page, registered, receive: (...a) => registered[0](...a), pass, invoke, timers };
}

// Settled or not, without waiting for it.
async function state(promise) {
  let out = "waiting";
  promise.then((v) => (out = { value: v }), (e) => (out = { error: e }));
  await settle();
  return out;
}

describe("large answers", () => {
  test("arrive whole and in key order, whether the marker or the text comes first", async () => {
    for (const textFirst of [true, false]) {
      const id = idOf(textFirst ? 1 : 2);
      const { invoke, receive, timers } = answerPage({ replyOf: () => MARK + id });
      if (textFirst) receive(id, bufferOf(TEXT));
      const call = invoke("load_library");
      if (!textFirst) {
        assert.equal(await state(call), "waiting", "the marker waits for its text");
        receive(id, bufferOf(TEXT));
      }
      const answer = await call;
      assert.equal(JSON.stringify(answer), TEXT, `text first: ${textFirst}`);
      assert.deepEqual(Object.keys(answer), ["zeta", "alpha", "mid"]);
      assert.equal(timers.size, 0, "nothing waits once the answer is handed over");
    }
  });

  test("a marker whose text never comes rejects after the bound; a text no marker names is dropped", async () => {
    const lost = idOf(3), unclaimed = idOf(4);
    const { invoke, receive, pass } = answerPage({ replyOf: (m) => MARK + (m.name === "lost" ? lost : unclaimed) });
    const call = invoke("lost");
    assert.equal(await state(call), "waiting");
    pass(WAIT);
    assert.deepEqual(await state(call), { error: NOT_HANDED });
    // Its text coming late is held for no one, then dropped: a marker after that waits again.
    receive(unclaimed, bufferOf(TEXT));
    pass(WAIT);
    const late = invoke("unclaimed");
    assert.equal(await state(late), "waiting");
    pass(WAIT);
    assert.deepEqual(await state(late), { error: NOT_HANDED });
  });

  test("the page going rejects what waits and drops what is held", async () => {
    const waiting = idOf(5), held = idOf(6);
    const { window, invoke, receive, timers } = answerPage({ replyOf: (m) => MARK + (m.name === "a" ? waiting : held) });
    const call = invoke("a");
    await settle();
    receive(held, bufferOf(TEXT));
    window.dispatchEvent(new window.Event("pagehide"));
    assert.deepEqual(await state(call), { error: NOT_HANDED });
    assert.equal(timers.size, 0);
    assert.equal(await state(invoke("b")), "waiting", "the held text went with the page");
  });

  test("a text that is not valid JSON rejects the call", async () => {
    const id = idOf(7);
    const { invoke, receive } = answerPage({ replyOf: () => MARK + id });
    receive(id, bufferOf('{"cut":'));
    await assert.rejects(invoke("x"), (e) => e === NOT_HANDED);
  });

  test("the receiver is registered once, out of the page's reach, and takes only ids and buffers", async () => {
    const id = idOf(8);
    const { window, invoke, registered, receive } = answerPage({ replyOf: () => MARK + id });
    assert.equal(registered.length, 1);
    assert.equal(typeof registered[0], "function");
    assert.equal("__shell_answer_channel__" in window, false, "the page's own scripts never find the channel");
    assert.ok(!Object.values(window.__SHELL__).includes(registered[0]));
    // Not ids as the shell draws them, or not buffers: ignored.
    for (const [badId, buffer] of [[id.toUpperCase(), bufferOf(TEXT)], [id + "0", bufferOf(TEXT)],
      ["__proto__", bufferOf(TEXT)], [id, TEXT], [id, new Uint8Array(bufferOf(TEXT))]])
      receive(badId, buffer);
    assert.equal(await state(invoke("x")), "waiting");
    receive(id, bufferOf(TEXT));
    await settle();
  });

  test("without an answer channel a marker is no answer, and small answers are parsed as before", async () => {
    const { invoke } = answerPage({ channel: false, replyOf: (m) => (m.name === "small" ? '{"b":1,"a":2}' : MARK + idOf(9)) });
    await assert.rejects(invoke("large"), (e) => e === NOT_HANDED);
    assert.deepEqual(Object.keys(await invoke("small")), ["b", "a"]);
  });
});
