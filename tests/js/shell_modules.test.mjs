// The modules' page-interface scripts: their parts of the global page object, the alert
// routing and the link-click rule.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { openPage, settle } from "./shell_page.mjs";

const plain = (v) => JSON.parse(JSON.stringify(v));

describe("module parts", () => {
  const calls = [
    ["dialog.message('Hi', 'Title')", "dialog.message", { title: "Title", message: "Hi" }],
    ["dialog.open({ directory: true })", "dialog.open", { directory: true }],
    ["dialog.save()", "dialog.save", {}],
    ["fs.exists('/etc/passwd')", "fs.exists", { path: "/etc/passwd" }],
    ["fs.mkdir('/tmp/a', { recursive: true })", "fs.mkdir", { recursive: true, path: "/tmp/a" }],
    ["fs.readDir('/tmp')", "fs.read_dir", { path: "/tmp" }],
    ["fs.readTextFile('/tmp/a')", "fs.read_text_file", { path: "/tmp/a" }],
    ["opener.openUrl('https://example.com/')", "opener.open_url", { url: "https://example.com/", with: null }],
    ["opener.openPath('/tmp')", "opener.open_path", { path: "/tmp", with: null }],
    ["opener.revealItemInDir('/tmp/a')", "opener.reveal_item", { path: "/tmp/a" }],
    ["opener.revealItemInDir(['/a', '/b'])", "opener.reveal_item", { paths: ["/a", "/b"] }],
    ["os.arch()", "os.arch", {}],
    ["os.exeExtension()", "os.exe_extension", {}],
    ["os.family()", "os.family", {}],
    ["os.locale()", "os.locale", {}],
    ["os.type()", "os.type", {}],
    ["os.platform()", "os.platform", {}],
    ["os.version()", "os.version", {}],
    ["process.exit(3)", "process.exit", { code: 3 }],
    ["process.exit()", "process.exit", { code: 0 }],
    ["process.relaunch()", "process.restart", {}],
  ];
  for (const [expression, name, args] of calls) {
    test(`${expression} calls ${name}`, async () => {
      const { window, sent } = openPage();
      await window.eval(`window.__SHELL__.${expression}`);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].kind, "builtin");
      assert.equal(sent[0].name, name);
      assert.deepEqual(plain(sent[0].args), args);
    });
  }

  test("fs.readFile answers bytes", async () => {
    const { window } = openPage({ reply: () => [1, 2, 255] });
    const bytes = await window.__SHELL__.fs.readFile("/x");
    assert.equal(bytes.constructor.name, "Uint8Array");
    assert.deepEqual([...bytes], [1, 2, 255]);
  });

  test("fs.readTextFileLines walks the lines until the shell says done", async () => {
    const answers = [7, ["one", false], ["two", false], [null, true]];
    const { window, sent } = openPage({ reply: () => answers.shift() });
    const lines = [];
    for await (const line of await window.__SHELL__.fs.readTextFileLines("/x")) lines.push(line);
    assert.deepEqual(lines, ["one", "two"]);
    assert.deepEqual(plain(sent[1].args), { rid: 7 });
  });

  test("without the global page object every module script does nothing", () => {
    const { window, errors } = openPage({ scripts: ["dialogs", "fs", "opener", "os", "process"] });
    assert.equal(window.__SHELL__, undefined);
    assert.equal(errors.length, 0);
    const nativeAlert = openPage({ scripts: [] }).window.alert;
    assert.equal(window.alert.toString(), nativeAlert.toString());
  });

  test("a module cannot replace a part that is already there", () => {
    const { window } = openPage();
    const dialog = window.__SHELL__.dialog;
    window.__SHELL__.__extend__("dialog", () => ({ message: () => "forged" }));
    assert.equal(window.__SHELL__.dialog, dialog);
    assert.ok(!Object.keys(window.__SHELL__).includes("__extend__"));
  });
});

describe("alert", () => {
  test("shows the native message box with the text", async () => {
    const { window, sent } = openPage();
    window.alert("Saved");
    window.alert();
    window.alert(null);
    await settle();
    assert.deepEqual(sent.map((m) => [m.name, m.args.message]), [
      ["dialog.message", "Saved"],
      ["dialog.message", ""],
      ["dialog.message", "null"],
    ]);
  });

  test("a refused message box shows nothing and leaves no unhandled rejection", async () => {
    const unhandled = [];
    const onUnhandled = (e) => unhandled.push(e);
    process.on("unhandledRejection", onUnhandled);
    const { window } = openPage({
      url: "https://editor.example.com/doc",
      reply: () => Promise.reject(new Error("operation dialog.message not allowed")),
    });
    window.alert("hello");
    await settle();
    await settle();
    process.off("unhandledRejection", onUnhandled);
    assert.deepEqual(unhandled, []);
  });
});

describe("link clicks", () => {
  const page = `<!doctype html><body>
    <a id="link" href="https://example.com/x">x <span id="inner">inner</span></a>
  </body>`;
  // [what, href, target, mouse event init, page prevents first, address handed to the opener or null]
  const rows = [
    ["_blank https", "https://example.com/x", "_blank", {}, false, "https://example.com/x"],
    ["_blank http", "http://example.com/", "_blank", {}, false, "http://example.com/"],
    ["_BLANK in capitals", "https://example.com/", "_BLANK", {}, false, "https://example.com/"],
    ["mailto with Ctrl", "mailto:ann@example.com", "", { ctrlKey: true }, false, "mailto:ann@example.com"],
    ["tel with Shift", "tel:+15551234", "", { shiftKey: true }, false, "tel:+15551234"],
    ["relative link resolved against the page", "/help", "_blank", {}, false, "https://site.example.com/help"],
    ["same-window link", "https://example.com/", "", {}, false, null],
    ["named target", "https://example.com/", "other", {}, false, null],
    ["Meta held", "https://example.com/", "_blank", { metaKey: true }, false, null],
    ["Alt held", "https://example.com/", "_blank", { altKey: true }, false, null],
    ["middle button", "https://example.com/", "_blank", { button: 1 }, false, null],
    ["already handled by the page", "https://example.com/", "_blank", {}, true, null],
    ["ftp address", "ftp://example.com/file", "_blank", {}, false, null],
    ["javascript address", "javascript:void(0)", "_blank", {}, false, null],
    ["file address", "file:///etc/passwd", "_blank", { ctrlKey: true }, false, null],
  ];
  for (const [what, href, target, init, prevented, expected] of rows) {
    test(`${what}: ${expected === null ? "left to the page" : "opened by the system"}`, async () => {
      const { window, sent } = openPage({ url: "https://site.example.com/page", html: page });
      const link = window.document.getElementById("link");
      link.setAttribute("href", href);
      if (target) link.setAttribute("target", target);
      if (prevented) link.addEventListener("click", (e) => e.preventDefault());
      const click = new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      window.document.getElementById("inner").dispatchEvent(click);
      await settle();
      const opened = sent.filter((m) => m.name === "opener.open_url").map((m) => m.args.url);
      assert.deepEqual(opened, expected === null ? [] : [expected]);
      if (expected !== null) assert.ok(click.defaultPrevented, "the page does not navigate as well");
      if (expected === null && !prevented) assert.ok(!click.defaultPrevented);
    });
  }

  test("a click outside any link is left alone", async () => {
    const { window, sent } = openPage({ html: "<body><p id='p'>text</p></body>" });
    window.document.getElementById("p").dispatchEvent(new window.MouseEvent("click", { bubbles: true, ctrlKey: true }));
    await settle();
    assert.equal(sent.length, 0);
  });
});
