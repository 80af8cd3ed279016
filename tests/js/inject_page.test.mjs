// The injected script on every page: the page-interface check, notices, the lockdown, the
// six menu events and the saved-file notice. Runs the real shell page interface underneath.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

import { openPage, settle } from "./shell_page.mjs";

const INJECT = readFileSync(new URL("../../web/inject/inject.js", import.meta.url), "utf8");
const EDITOR = "https://editor.example";
const BASE = "https://site.example";
const UUID = "0b7c2f6e-3d4a-4c1b-9e8f-1a2b3c4d5e6f";

// The page's timers run only when the test moves this clock on.
function installClock(window) {
  let now = 0;
  let nextId = 1;
  let timers = [];
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.push({ id, fn, at: now + (Number(ms) || 0), every });
    return id;
  };
  window.setTimeout = (fn, ms) => add(fn, ms, 0);
  window.setInterval = (fn, ms) => add(fn, ms, Number(ms));
  window.clearTimeout = window.clearInterval = (id) => { timers = timers.filter((t) => t.id !== id); };
  return {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else timers = timers.filter((t) => t !== due);
        due.fn();
      }
      now = end;
    },
  };
}

// The page draws a frame only when the test says so: `draw` runs the frame callbacks asked
// for until then (those they ask for wait for the next frame).
function installFrames(window) {
  let waiting = [];
  window.requestAnimationFrame = (fn) => waiting.push(fn);
  return {
    draw() {
      const now = waiting;
      waiting = [];
      for (const fn of now) fn();
    },
  };
}

// Opens a page, runs the start-up script on it and answers commands from `answers`.
function load({ url = "app://localhost/welcome.html", isDev = false, answers = {}, channel = true, before } = {}) {
  const page = openPage({
    url,
    channel,
    reply: (m) => (m.kind === "command" && answers[m.name] ? answers[m.name](m.args) : null),
  });
  const { window, sent } = page;
  const clock = installClock(window);
  const lines = [];
  for (const level of ["info", "warn"]) window.console[level] = (...args) => lines.push([level, ...args]);
  before?.(window);
  window.eval(`window.__quillboxIsDev = ${JSON.stringify(isDev)};
window.__quillboxEditorOrigin = ${JSON.stringify(EDITOR)};
window.__quillboxBaseOrigin = ${JSON.stringify(BASE)};
${INJECT}`);
  const commands = () => sent.filter((m) => m.kind === "command").map((m) => [m.name, { ...m.args }]);
  const fire = (event) => {
    for (const m of sent) {
      if (m.kind === "builtin" && m.name === "event.listen" && m.args.event === event) {
        window.__SHELL_DISPATCH__(m.args.doc, [m.args.handler], event, null);
      }
    }
  };
  const toastElements = () =>
    [...window.document.querySelectorAll("div")].filter((el) => el.style.zIndex === "2147483647");
  const toasts = () => toastElements().map((el) => ({
    text: el.firstChild.textContent,
    error: el.style.background === "rgb(185, 28, 28)",
    actions: [...el.querySelectorAll("button")].map((b) => b.textContent),
  }));
  return { ...page, clock, lines, commands, fire, toastElements, toasts };
}

const rejectWith = (text) => () => Promise.reject(text);

describe("page interface", () => {
  test("without the shell's page object, or without its core or event part, nothing is installed", () => {
    const cases = [
      ["no page object", undefined],
      ["no event part", { core: { invoke: () => Promise.resolve(null) } }],
      ["no core part", { event: { listen: () => Promise.resolve(() => {}) } }],
    ];
    for (const [label, shell] of cases) {
      const page = load({ channel: false, before: (w) => { if (shell) w.__SHELL__ = shell; } });
      assert.equal(page.window.__quillboxToast, undefined, label);
      assert.equal(page.window.__quillboxShowSavedToast, undefined, label);
      const menu = new page.window.MouseEvent("contextmenu", { cancelable: true, bubbles: true });
      page.window.document.body.dispatchEvent(menu);
      assert.equal(menu.defaultPrevented, false, label);
    }
  });

  test("publishes the notice renderer and the saved-file notice, and subscribes to the six menu events", () => {
    const page = load();
    assert.equal(typeof page.window.__quillboxToast, "function");
    assert.equal(typeof page.window.__quillboxShowSavedToast, "function");
    const events = page.sent.filter((m) => m.name === "event.listen").map((m) => m.args.event);
    assert.deepEqual(events.sort(), [
      "quillbox://menu/go-home", "quillbox://menu/open-pdf", "quillbox://menu/open-website",
      "quillbox://menu/save", "quillbox://menu/save-as", "quillbox://menu/sign-out",
    ]);
  });
});

describe("showToast", () => {
  test("shows the text as plain text, in the error colour only for kind error", () => {
    const page = load();
    page.window.__quillboxToast("<b>bold</b> & <img src=x onerror=alert(1)>");
    page.window.__quillboxToast("went wrong", "error");
    page.window.__quillboxToast(42, "warning");
    assert.deepEqual(page.toasts(), [
      { text: "<b>bold</b> & <img src=x onerror=alert(1)>", error: false, actions: [] },
      { text: "went wrong", error: true, actions: [] },
      { text: "42", error: false, actions: [] },
    ]);
    assert.equal(page.window.document.querySelector("b, img"), null);
    const box = page.toastElements()[0];
    assert.equal(box.style.position, "fixed");
    assert.equal(box.style.background, "rgb(26, 31, 54)");
    assert.equal(box.parentNode, page.window.document.body);
  });

  test("lasts its lifetime, 4500 ms when it is missing or zero, each notice on its own timer", () => {
    const cases = [[undefined, 4500], [0, 4500], [7000, 7000], [100, 100]];
    for (const [ttl, lifetime] of cases) {
      const page = load();
      page.window.__quillboxToast("first", "info", undefined, ttl);
      page.clock.advance(lifetime - 1);
      page.window.__quillboxToast("second");
      assert.equal(page.toasts().length, 2, `ttl ${ttl}`);
      page.clock.advance(1);
      assert.deepEqual(page.toasts().map((t) => t.text), ["second"], `ttl ${ttl}`);
      page.clock.advance(4500);
      assert.deepEqual(page.toasts(), []);
    }
  });

  test("an action runs its handler and removes the notice, also when the handler throws", () => {
    const page = load();
    const clicked = [];
    page.window.__quillboxToast("Saved", "info", [
      { label: "Throws", onClick: () => { clicked.push("throws"); throw new Error("boom"); } },
      { label: "Fine", onClick: () => clicked.push("fine") },
    ]);
    page.window.__quillboxToast("Other", "info", [{ label: "Fine", onClick: () => clicked.push("other") }]);
    assert.deepEqual(page.toasts()[0].actions, ["Throws", "Fine"]);
    const [first] = page.toastElements()[0].querySelectorAll("button");
    first.dispatchEvent(new page.window.MouseEvent("mouseenter"));
    assert.equal(first.style.background, "rgba(255, 255, 255, 0.24)");
    first.dispatchEvent(new page.window.MouseEvent("mouseleave"));
    assert.equal(first.style.background, "rgba(255, 255, 255, 0.14)");
    first.click();
    assert.deepEqual(clicked, ["throws"]);
    assert.deepEqual(page.toasts().map((t) => t.text), ["Other"]);
  });

  test("a notice asked for before the body exists appears once the content has loaded, its lifetime from then", async () => {
    const page = load({ before: (w) => w.document.body.remove() });
    page.window.__quillboxToast("early");
    page.window.__quillboxToast("short", "info", undefined, 10);
    assert.deepEqual(page.toasts(), []);
    page.clock.advance(4500);
    page.window.document.documentElement.appendChild(page.window.document.createElement("body"));
    await settle(); // DOMContentLoaded
    assert.deepEqual(page.toasts().map((t) => t.text), ["early", "short"]);
    assert.equal(page.toastElements()[0].parentNode, page.window.document.body);
    page.clock.advance(10);
    assert.deepEqual(page.toasts().map((t) => t.text), ["early"]);
  });

  test("the lifetime runs from the frame after the one that drew the notice, however late the page draws", () => {
    for (const [kind, ttl, lifetime] of [["saved", 7000, 7000], ["plain", undefined, 4500]]) {
      const page = load();
      const frames = installFrames(page.window);
      if (kind === "saved") page.window.__quillboxShowSavedToast({ name: "a.pdf", path: "/home/me/a.pdf", size: 1 });
      else page.window.__quillboxToast("text", "info", undefined, ttl);
      page.clock.advance(60000);
      frames.draw();
      page.clock.advance(60000);
      assert.equal(page.toasts().length, 1, `${kind}: still up, its frame not out yet`);
      frames.draw();
      page.clock.advance(lifetime - 1);
      assert.equal(page.toasts().length, 1, kind);
      page.clock.advance(1);
      assert.deepEqual(page.toasts(), [], kind);
    }
  });
});

describe("lockdown", () => {
  const key = (window, init) => {
    const event = new window.KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init });
    window.document.body.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const blocked = [
    { key: "i", metaKey: true, altKey: true },
    { key: "j", ctrlKey: true, altKey: true },
    { key: "c", metaKey: true, altKey: true },
    { key: "I", ctrlKey: true, shiftKey: true },
    { key: "J", metaKey: true, shiftKey: true },
    { key: "C", ctrlKey: true, shiftKey: true },
    { key: "F12" },
    { key: "u", metaKey: true },
    { key: "U", ctrlKey: true },
  ];
  const allowed = [
    { key: "c", metaKey: true },
    { key: "s", ctrlKey: true },
    { key: "i", altKey: true },
    { key: "I", shiftKey: true },
    { key: "u" },
    { key: "F11" },
    { key: "k", metaKey: true, altKey: true },
    {},
  ];

  test("blocks the inspector and view-source shortcuts and the context menu, and nothing else", () => {
    const page = load();
    for (const init of blocked) assert.equal(key(page.window, init), true, JSON.stringify(init));
    for (const init of allowed) assert.equal(key(page.window, init), false, JSON.stringify(init));
    const menu = new page.window.MouseEvent("contextmenu", { cancelable: true, bubbles: true });
    page.window.document.body.dispatchEvent(menu);
    assert.equal(menu.defaultPrevented, true);
  });

  test("a blocked key still reaches the page's own handlers", () => {
    const page = load();
    const seen = [];
    page.window.document.body.addEventListener("keydown", (e) => seen.push(e.key));
    assert.equal(key(page.window, { key: "F12" }), true);
    assert.deepEqual(seen, ["F12"]);
  });

  test("is off only when the development flag is the value true", () => {
    for (const [isDev, locked] of [[true, false], ["true", true], [1, true], [false, true]]) {
      const page = load({ isDev });
      assert.equal(key(page.window, { key: "F12" }), locked, `isDev ${JSON.stringify(isDev)}`);
    }
  });
});

describe("menu events", () => {
  const ERRORS = {
    open_pdf_dialog: rejectWith("Please sign in first."),
    go_home: () => { throw new Error("no window"); },
    sign_out: rejectWith("sign-out failed"),
    trigger_save_in_editor: rejectWith("ignored"),
    save_as_for_uuid: rejectWith("channel closed"),
    open_external: rejectWith("Only http(s) URLs are allowed."),
  };

  test("each event calls its command and shows a rejection as an error notice, or ignores it", async () => {
    const cases = [
      ["quillbox://menu/open-pdf", [["open_pdf_dialog", {}]], [{ text: "Please sign in first.", error: true, actions: [] }]],
      ["quillbox://menu/go-home", [["go_home", {}]], [{ text: "no window", error: true, actions: [] }]],
      ["quillbox://menu/sign-out", [["sign_out", {}]], [{ text: "sign-out failed", error: true, actions: [] }]],
      ["quillbox://menu/open-website", [["open_external", { url: "https://quillbox.com" }]], []],
      ["quillbox://menu/save", [], [{ text: "Open a PDF before saving.", error: false, actions: [] }]],
      ["quillbox://menu/save-as", [], [{ text: "Open a PDF before using Save As.", error: false, actions: [] }]],
    ];
    for (const [event, commands, toasts] of cases) {
      const page = load({ url: `app://localhost/welcome.html?doc=${UUID}`, answers: ERRORS });
      page.fire(event);
      await settle();
      assert.deepEqual(page.commands(), commands, event);
      assert.deepEqual(page.toasts(), toasts, event);
    }
  });

  test("the not-an-editor notices last 4500 ms", () => {
    const page = load();
    page.fire("quillbox://menu/save");
    page.clock.advance(4499);
    assert.equal(page.toasts().length, 1);
    page.clock.advance(1);
    assert.equal(page.toasts().length, 0);
  });

  test("on an editor page Save asks the editor to save and Save As uses the address's id", async () => {
    const page = load({ url: `${EDITOR}/en/${UUID}?tab=1`, answers: ERRORS });
    page.fire("quillbox://menu/save");
    page.fire("quillbox://menu/save-as");
    await settle();
    const menuCalls = page.commands().filter(([name]) => name !== "local_file_for_uuid");
    assert.deepEqual(menuCalls, [["trigger_save_in_editor", {}], ["save_as_for_uuid", { uuid: UUID }]]);
    assert.deepEqual(page.toasts(), [{ text: "channel closed", error: true, actions: [] }]);
  });

  test("Save As on an editor page without an id in its address shows the notice", async () => {
    const page = load({ url: `${EDITOR}/en/new?id=${UUID.slice(1)}` });
    page.fire("quillbox://menu/save-as");
    await settle();
    assert.deepEqual(page.commands(), []);
    assert.deepEqual(page.toasts().map((t) => t.text), ["Open a PDF before using Save As."]);
  });

  test("site pages count as editor pages only under a two-letter segment and /web-viewer", async () => {
    const cases = [
      [`${BASE}/en/web-viewer?doc=${UUID}`, true],
      [`${BASE}/DE/Web-Viewer/${UUID}`, true],
      [`${BASE}/fr/web-viewer`, true],
      [`${BASE}/fr/web-viewers`, false],
      [`${BASE}/eng/web-viewer`, false],
      [`${BASE}/en/pricing`, false],
      [`${BASE}/web-viewer`, false],
      [`${EDITOR}/anything`, true],
      [`https://other.example/en/web-viewer`, false],
      ["app://localhost/index.html", false],
    ];
    for (const [url, editor] of cases) {
      const page = load({ url });
      page.fire("quillbox://menu/save");
      await settle();
      assert.equal(page.commands().some(([name]) => name === "trigger_save_in_editor"), editor, url);
      assert.equal(page.window.document.getElementById("quillbox-back") !== null, editor, url);
    }
  });
});

describe("saved-file notice", () => {
  test("shows Saved to the name for 7000 ms with Show in folder and Open for the path", async () => {
    const answers = { reveal_in_folder: rejectWith("No such file"), open_path: rejectWith("cannot start") };
    const page = load({ answers });
    const payload = { name: "report.pdf", path: "/home/me/report.pdf", size: 3 };
    page.window.__quillboxShowSavedToast(payload);
    assert.deepEqual(page.lines, [["info", "[quillbox] saved toast triggered", payload]]);
    assert.deepEqual(page.toasts(), [{ text: "Saved to report.pdf", error: false, actions: ["Show in folder", "Open"] }]);
    page.toastElements()[0].querySelector("button").click();
    page.window.__quillboxShowSavedToast(payload);
    [...page.toastElements()[0].querySelectorAll("button")][1].click();
    await settle();
    assert.deepEqual(page.commands(), [
      ["reveal_in_folder", { path: "/home/me/report.pdf" }],
      ["open_path", { path: "/home/me/report.pdf" }],
    ]);
    assert.deepEqual(page.toasts(), [], "rejections of the actions are ignored");
    page.window.__quillboxShowSavedToast(payload);
    page.clock.advance(6999);
    assert.equal(page.toasts().length, 1);
    page.clock.advance(1);
    assert.equal(page.toasts().length, 0);
  });

  // The shell opens for a page only documents; the notice offers no action it would refuse.
  test("offers Open only for a document, on the table the shell's rule is tested on", () => {
    const table = JSON.parse(readFileSync(new URL("../support/document_names.json", import.meta.url), "utf8"));
    assert.ok(table.cases.length > 0);
    for (const [path, isDocument] of table.cases) {
      const page = load();
      page.window.__quillboxShowSavedToast({ name: "a file", path, size: 1 });
      const actions = isDocument ? ["Show in folder", "Open"] : ["Show in folder"];
      assert.deepEqual(page.toasts().map((t) => t.actions), [actions], path);
    }
  });

  test("an empty or missing name reads document.pdf; without a path nothing is shown", () => {
    const cases = [
      [{ name: "", path: "/tmp/a.pdf", size: 1 }, ["Saved to document.pdf"]],
      [{ path: "/tmp/a.pdf" }, ["Saved to document.pdf"]],
      [{ name: "a.pdf", path: "", size: 1 }, []],
      [{ name: "a.pdf" }, []],
      [null, []],
      [undefined, []],
    ];
    for (const [payload, texts] of cases) {
      const page = load();
      page.window.__quillboxShowSavedToast(payload);
      assert.deepEqual(page.toasts().map((t) => t.text), texts, JSON.stringify(payload));
      assert.equal(page.lines[0][1], "[quillbox] saved toast triggered");
    }
  });
});
