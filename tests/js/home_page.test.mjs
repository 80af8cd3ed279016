import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, deferred, settle, shown } from "./page_fixture.mjs";

const HOSTILE = '<img src=x onerror="window.pwned=1">';
const EMPTY_LIBRARY = { cloud: [], cloudError: null, folders: [] };

// Stands in for the browser's IntersectionObserver (jsdom has none): records what is watched
// and lets the test say which nodes came near the view.
function fakeIntersections(window) {
  const observers = [];
  window.IntersectionObserver = class {
    constructor(callback, options) {
      Object.assign(this, { callback, options, watched: new Set() });
      observers.push(this);
    }
    observe(node) {
      this.watched.add(node);
    }
    unobserve(node) {
      this.watched.delete(node);
    }
  };
  return {
    observers,
    watched: () => observers.flatMap((o) => [...o.watched]),
    near(nodes, isIntersecting = true) {
      for (const o of observers) o.callback(nodes.map((target) => ({ target, isIntersecting })), o);
    },
  };
}

// Opens the home page; `library` answers load_library (a function of the call number, or a
// value), `commands` answers the rest by name (a value, or a function that may throw);
// `intersections` puts a fake IntersectionObserver in place, kept as page.intersections.
async function openHome({ library = EMPTY_LIBRARY, commands = {}, url, storage, toast = true, intersections = false } = {}) {
  const toasts = [];
  let loads = 0;
  let watcher = null;
  const page = openPage("welcome", {
    url: url ?? "http://localhost/welcome.html",
    before(window) {
      for (const [key, value] of Object.entries(storage ?? {})) window.localStorage.setItem(key, value);
      if (toast) window.__quillboxToast = (...args) => toasts.push(args);
      if (intersections) watcher = fakeIntersections(window);
    },
    answer(cmd, args) {
      if (cmd === "load_library") {
        loads += 1;
        return typeof library === "function" ? library(loads) : library;
      }
      if (cmd === "platform_name" && !("platform_name" in commands)) return "macos";
      const reply = commands[cmd];
      return typeof reply === "function" ? reply(args) : reply ?? null;
    },
  });
  await settle();
  const { $, document } = page;
  page.toasts = toasts;
  page.intersections = watcher;
  page.placeholders = (root = document) => [...root.querySelectorAll(".file-rest")];
  page.rows = (root = document) =>
    [...root.querySelectorAll(".file-row")].map((row) => ({
      name: row.querySelector(".file-name").textContent,
      meta: row.querySelector(".file-meta")?.textContent ?? null,
      badge: row.querySelector(".badge")?.textContent ?? null,
      action: row.querySelector("button").textContent,
    }));
  page.error = () => (shown($("error")) ? $("error").textContent : null);
  page.cloudEmpty = () => (shown($("cloud-empty")) ? $("cloud-empty").textContent : null);
  page.commands = () => page.calls.filter((c) => c.cmd !== "platform_name");
  page.button = (text, root = document) => [...root.querySelectorAll("button")].find((b) => b.textContent === text);
  page.click = async (node) => {
    node.click();
    await settle();
  };
  return page;
}

const cloudDoc = (fields) => ({ uuid: "0b8f6a52-6f3c-4f7e-9d1e-2a4b5c6d7e8f", ...fields });

const pdfs = (count) =>
  Array.from({ length: count }, (_, i) => ({ path: `/d/file-${i}.pdf`, name: `file-${i}.pdf`, size: 1024 + i }));
const folderOf = (count) => ({ cloud: [], cloudError: null, folders: [{ path: "/d", name: "d", missing: false, files: pdfs(count) }] });
const names = (page) => page.rows().map((row) => row.name);
const fileNames = (from, to) => pdfs(to).slice(from).map((file) => file.name);

test("sizes are written in the largest unit below 1024, with one decimal below 10", async () => {
  const cases = [
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10239, "10.0 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [5 * 1024 ** 4, "5120 GB"],
    [1, "1 B"],
    [1.5, "2 B"],
    ["2048", "2.0 KB"],
    [0, null],
    [-5, null],
    [null, null],
    [undefined, null],
    ["lots", null],
    [Infinity, null],
  ];
  const page = await openHome({
    library: { cloud: cases.map(([size]) => cloudDoc({ name: "f", size })), cloudError: null, folders: [] },
  });
  const metas = page.rows().map((row) => row.meta);
  cases.forEach(([size, expected], i) => assert.equal(metas[i], expected, `size ${String(size)}`));
});

test("an account row shows its name, size and date, and falls back to Untitled", async () => {
  const created = "2024-03-05T10:30:00Z";
  const dateText = new Date(created).toLocaleDateString();
  const page = await openHome({
    library: {
      cloud: [
        cloudDoc({ name_with_extension: "report.pdf", name: "report", size: 2048, created_at: created }),
        cloudDoc({ name_with_extension: "", name: "notes", created_at: created }),
        cloudDoc({ size: 0 }),
        cloudDoc({ name: "odd", size: 100, created_at: "not a date" }),
        null,
      ],
      cloudError: null,
      folders: [],
    },
  });
  assert.deepEqual(page.rows(), [
    { name: "report.pdf", meta: `2.0 KB · ${dateText}`, badge: null, action: "Open" },
    { name: "notes", meta: dateText, badge: null, action: "Open" },
    { name: "Untitled", meta: null, badge: null, action: "Open" },
    { name: "odd", meta: "100 B", badge: null, action: "Open" },
    { name: "Untitled", meta: null, badge: null, action: "Open" },
  ]);
  assert.ok(!dateText.includes("10:30") && !dateText.includes(":"), "the date alone, no time");
  assert.equal(page.cloudEmpty(), null);
  assert.equal(page.$("cloud-list").querySelectorAll(".file-row > span.file-icon.file-icon-cloud").length, 5);
});

test("a long list shows its first 50 rows and holds the height of the others in placeholders", async () => {
  const cases = [
    { count: 50, heights: [] },
    { count: 51, heights: ["65px"] },
    { count: 120, heights: ["3250px", "1300px"] },
  ];
  for (const { count, heights } of cases) {
    const page = await openHome({ library: folderOf(count), intersections: true });
    assert.deepEqual(names(page), fileNames(0, Math.min(count, 50)), `${count} files`);
    assert.deepEqual(page.placeholders().map((p) => p.style.height), heights, `${count} files`);
    assert.deepEqual(page.intersections.watched(), page.placeholders(), `${count} files: each placeholder watched`);
    assert.ok(page.placeholders().every((p) => p.parentElement.matches("ul.file-list") && p.getAttribute("aria-hidden") === "true"));
    assert.equal(page.intersections.observers[0].options.rootMargin, "100% 0px", "made a screen ahead");
  }
  const withoutObserver = await openHome({ library: folderOf(120) });
  assert.deepEqual(names(withoutObserver), fileNames(0, 120), "no observer: every row at once");
  assert.deepEqual(withoutObserver.placeholders(), []);
});

test("a placeholder near the view becomes its rows in place, once, and they work like the first", async () => {
  const page = await openHome({ library: folderOf(120), intersections: true });
  const [middle, last] = page.placeholders();

  page.intersections.near([middle], false);
  assert.equal(page.rows().length, 50, "a placeholder leaving the view makes nothing");

  page.intersections.near([last]);
  assert.deepEqual(names(page), [...fileNames(0, 50), ...fileNames(100, 120)]);
  assert.deepEqual([...page.$("folders").querySelector("ul").children].slice(49, 52).map((n) => n.className),
    ["file-row", "file-rest", "file-row"], "the middle chunk still waits between them");
  page.intersections.near([last]);
  assert.equal(page.rows().length, 70, "a chunk is made once");

  page.intersections.near([middle]);
  assert.deepEqual(names(page), fileNames(0, 120));
  assert.deepEqual(page.placeholders(), []);
  assert.deepEqual(page.intersections.watched(), []);

  const row = page.$("folders").querySelectorAll(".file-row")[117];
  assert.equal(row.querySelector(".file-meta").textContent, "1.1 KB");
  await page.click(page.button("Upload", row));
  assert.deepEqual(page.commands().at(-1), { cmd: "upload_local_file", args: { path: "/d/file-117.pdf" } });
  assert.equal(page.button("Upload", row).disabled, true);
});

test("a reload stops watching the placeholders of the lists it replaces", async () => {
  const long = {
    cloud: Array.from({ length: 60 }, (_, i) => cloudDoc({ name: `doc-${i}` })),
    cloudError: null,
    folders: folderOf(60).folders,
  };
  const page = await openHome({
    library: (n) => (n === 1 ? long : { cloud: [], cloudError: null, folders: [] }),
    intersections: true,
  });
  const old = page.placeholders();
  assert.equal(old.length, 2);
  assert.deepEqual(page.placeholders(page.$("cloud-list")).length, 1);

  await page.click(page.button("Remove"));
  assert.deepEqual(page.intersections.watched(), []);
  page.intersections.near(old);
  assert.deepEqual(page.rows(), []);
  assert.equal(page.cloudEmpty(), "No files yet. Open a PDF to get started.");
});

test("the account list is replaced by the cloud error or the empty text, and folders still show", async () => {
  const folder = { path: "/home/ada/Docs", name: "Docs", files: [], missing: false };
  const withError = await openHome({
    library: { cloud: [cloudDoc({ name: "x" })], cloudError: "Sign in to see your account files.", folders: [folder] },
  });
  assert.equal(withError.cloudEmpty(), "Sign in to see your account files.");
  assert.deepEqual(withError.rows(withError.$("cloud-list")), []);
  assert.equal(withError.$("folders").querySelector(".folder-heading span").textContent, "Docs");

  for (const library of [EMPTY_LIBRARY, {}, { cloud: null, cloudError: "", folders: null }]) {
    const empty = await openHome({ library });
    assert.equal(empty.cloudEmpty(), "No files yet. Open a PDF to get started.", JSON.stringify(library));
    assert.equal(empty.$("folders").children.length, 0);
    assert.equal(empty.error(), null);
  }
});

test("folders show their heading, then their files, a missing notice or an empty notice", async () => {
  const page = await openHome({
    library: {
      cloud: [],
      cloudError: null,
      folders: [
        {
          path: "/home/ada/Docs",
          name: "Docs",
          missing: false,
          files: [
            { path: "/home/ada/Docs/a.pdf", name: "a.pdf", size: 1536 },
            { path: "/home/ada/Docs/empty.pdf", name: "empty.pdf", size: 0 },
          ],
        },
        { path: "/mnt/usb", name: "usb", files: [], missing: true },
        { path: "/home/ada/Empty", name: "Empty", files: [], missing: false },
      ],
    },
  });
  const section = page.$("folders");
  const headings = [...section.querySelectorAll(".folder-heading")].map((h) => [
    h.children[0].textContent,
    h.querySelector(".folder-path").textContent,
    h.querySelector("button.link").textContent,
  ]);
  assert.deepEqual(headings, [
    ["Docs", "/home/ada/Docs", "Remove"],
    ["usb", "/mnt/usb", "Remove"],
    ["Empty", "/home/ada/Empty", "Remove"],
  ]);
  assert.deepEqual(page.rows(section), [
    { name: "a.pdf", meta: "1.5 KB", badge: "Local", action: "Upload" },
    { name: "empty.pdf", meta: null, badge: "Local", action: "Upload" },
  ]);
  assert.equal(section.querySelectorAll(".file-row > span.file-icon.file-icon-pdf").length, 2);
  assert.deepEqual(
    [...section.children].map((node) => node.className + (node.matches(".empty") ? `:${node.textContent}` : "")),
    ["folder-heading", "file-list", "folder-heading", "empty:This folder is no longer available.", "folder-heading", "empty:No PDFs in this folder."],
  );
  assert.deepEqual(page.commands(), [{ cmd: "load_library", args: undefined }], "listing uploads nothing");
});

test("names, paths, errors and steps with mark-up are shown literally", async () => {
  const page = await openHome({
    library: {
      cloud: [cloudDoc({ name_with_extension: `${HOSTILE}.pdf` })],
      cloudError: null,
      folders: [
        { path: `/tmp/${HOSTILE}`, name: HOSTILE, missing: false, files: [{ path: `/tmp/${HOSTILE}/x.pdf`, name: `<b>x</b>.pdf`, size: 5 }] },
      ],
    },
    commands: { platform_name: "<script>1</script>", upload_local_file: () => { throw `<i>${HOSTILE}</i>`; } },
  });
  assert.equal(page.rows()[0].name, `${HOSTILE}.pdf`);
  assert.equal(page.rows()[1].name, "<b>x</b>.pdf");
  const heading = page.document.querySelector(".folder-heading");
  assert.equal(heading.children[0].textContent, HOSTILE);
  assert.equal(heading.querySelector(".folder-path").textContent, `/tmp/${HOSTILE}`);
  await page.click(page.button("Upload"));
  assert.equal(page.error(), `<i>${HOSTILE}</i>`);
  assert.equal(page.document.querySelectorAll("img:not(.brand-logo), b, i, script:not([src])").length, 0);
  assert.equal(page.window.pwned, undefined);

  const withError = await openHome({ library: { cloud: [], cloudError: HOSTILE, folders: [] } });
  assert.equal(withError.cloudEmpty(), HOSTILE);
  assert.equal(withError.$("cloud-empty").children.length, 0);
});

test("Open and Upload stay disabled on success and come back on a rejection", async () => {
  const page = await openHome({
    library: {
      cloud: [cloudDoc({ name: "doc" })],
      cloudError: null,
      folders: [{ path: "/d", name: "d", missing: false, files: [{ path: "/d/big.pdf", name: "big.pdf", size: 9 }] }],
    },
    commands: { upload_local_file: () => { throw "Upload failed: HTTP 413"; } },
  });
  const open = page.button("Open");
  const upload = page.button("Upload");

  await page.click(upload);
  assert.equal(page.error(), "Upload failed: HTTP 413");
  assert.equal(upload.disabled, false);

  await page.click(open);
  assert.equal(page.error(), null, "an action clears the error box");
  assert.equal(open.disabled, true);
  assert.deepEqual(page.commands().slice(1), [
    { cmd: "upload_local_file", args: { path: "/d/big.pdf" } },
    { cmd: "open_cloud_document", args: { uuid: "0b8f6a52-6f3c-4f7e-9d1e-2a4b5c6d7e8f" } },
  ]);
});

test("a button is disabled while its command is in flight", async () => {
  const pending = deferred();
  const page = await openHome({
    library: { cloud: [cloudDoc({ name: "doc" })], cloudError: null, folders: [] },
    commands: { open_cloud_document: () => pending.promise },
  });
  const open = page.button("Open");
  await page.click(open);
  assert.equal(open.disabled, true);
  pending.reject("Network error: timed out");
  await settle();
  assert.equal(open.disabled, false);
  assert.equal(page.error(), "Network error: timed out");
});

test("Remove sends the folder's path and reloads; a failed reload keeps the lists", async () => {
  const first = {
    cloud: [cloudDoc({ name: "kept" })],
    cloudError: null,
    folders: [
      { path: "/a", name: "a", missing: false, files: [] },
      { path: "/b/", name: "b", missing: false, files: [] },
    ],
  };
  const second = { cloud: [], cloudError: null, folders: [first.folders[0]] };
  const page = await openHome({
    library: (n) => {
      if (n === 1) return first;
      if (n === 2) return second;
      throw "Network error: connection reset";
    },
  });
  const removeButtons = () => [...page.document.querySelectorAll(".folder-heading button")];

  await page.click(removeButtons()[1]);
  assert.deepEqual(page.commands().slice(1), [
    { cmd: "remove_local_folder", args: { path: "/b/" } },
    { cmd: "load_library", args: undefined },
  ]);
  assert.equal(removeButtons().length, 1);
  assert.equal(page.cloudEmpty(), "No files yet. Open a PDF to get started.");

  await page.click(removeButtons()[0]);
  assert.equal(page.error(), "Network error: connection reset");
  assert.equal(removeButtons().length, 1, "the previous lists stay");
});

test("Add folder reloads the lists whatever the outcome and tells added and known folders apart", async () => {
  const cases = [
    ["added", ["Folder added."]],
    ["already-present", ["That folder is already in your list."]],
    ["cancelled", []],
    ["toString", []],
  ];
  for (const [outcome, notices] of cases) {
    const page = await openHome({ commands: { add_local_folder: outcome } });
    await page.click(page.$("add-folder-btn"));
    assert.deepEqual(page.commands().map((c) => c.cmd), ["load_library", "add_local_folder", "load_library"], outcome);
    assert.deepEqual(page.toasts, notices.map((text) => [text]), outcome);
    assert.equal(page.error(), null);
  }
});

test("a rejected Add folder is shown and nothing is reloaded", async () => {
  const page = await openHome({ commands: { add_local_folder: () => { throw "channel closed"; } } });
  await page.click(page.$("add-folder-btn"));
  assert.equal(page.error(), "channel closed");
  assert.deepEqual(page.commands().map((c) => c.cmd), ["load_library", "add_local_folder"]);
  assert.deepEqual(page.toasts, []);
});

test("without a notice renderer the added folder is still reloaded and nothing breaks", async () => {
  const page = await openHome({ toast: false, commands: { add_local_folder: "added" } });
  await page.click(page.$("add-folder-btn"));
  assert.equal(page.commands().length, 3);
  assert.deepEqual(page.errors, []);
});

test("Open PDF and Sign out clear the error box and show their rejection", async () => {
  for (const [id, cmd, reason] of [
    ["open-btn", "open_pdf_dialog", "Please sign in first."],
    ["signout", "sign_out", new Error("Bridge gone")],
  ]) {
    const page = await openHome({ library: () => { throw "old error"; }, commands: { [cmd]: () => { throw reason; } } });
    assert.equal(page.error(), "old error");
    page.$(id).click();
    assert.equal(page.error(), null, `${cmd} clears the box at once`);
    await settle();
    assert.deepEqual(page.commands().at(-1), { cmd, args: undefined });
    assert.equal(page.error(), typeof reason === "string" ? reason : reason.message);
  }
});

test("the banner shows the platform's steps unless it was dismissed", async () => {
  const STEPS = {
    macos: "In Finder, right-click any PDF → Get Info → Open with → Quillbox → Change All…",
    windows: "Settings → Apps → Default apps → search for .pdf → choose Quillbox.",
    linux: "In your file manager, right-click a PDF → Properties → Open With → Quillbox.",
  };
  const cases = [
    { name: "macos", platform: "macos", steps: STEPS.macos },
    { name: "windows", platform: "windows", steps: STEPS.windows },
    { name: "linux", platform: "linux", steps: STEPS.linux },
    { name: "unknown platform", platform: "haiku", steps: STEPS.linux },
    { name: "inherited name", platform: "constructor", steps: STEPS.linux },
    { name: "failing platform_name", platform: () => { throw "no"; }, steps: STEPS.linux },
    { name: "another stored value", platform: "macos", stored: "true", steps: STEPS.macos },
    { name: "dismissed", platform: "macos", stored: "1", steps: null },
  ];
  for (const c of cases) {
    const storage = c.stored === undefined ? {} : { "quillbox.defaultReaderBannerDismissed": c.stored };
    const page = await openHome({ storage, commands: { platform_name: c.platform } });
    const banner = page.$("default-reader-banner");
    assert.equal(shown(banner) ? page.$("banner-steps").textContent : null, c.steps, c.name);
    assert.equal(page.calls.some((call) => call.cmd === "platform_name"), c.stored !== "1", `${c.name}: platform asked`);
  }
});

test("dismissing the banner hides it and remembers it for the next visit", async () => {
  const page = await openHome();
  assert.equal(shown(page.$("default-reader-banner")), true);
  page.$("banner-dismiss").click();
  assert.equal(shown(page.$("default-reader-banner")), false);
  assert.equal(page.window.localStorage.getItem("quillbox.defaultReaderBannerDismissed"), "1");
});

test("a page without local storage shows the banner and dismisses it without breaking", async () => {
  const page = await openHome({ url: "app://localhost/welcome.html" });
  assert.throws(() => page.window.localStorage, "this page has no storage");
  assert.equal(shown(page.$("default-reader-banner")), true);
  page.$("banner-dismiss").click();
  assert.equal(shown(page.$("default-reader-banner")), false);
  assert.deepEqual(page.errors, []);
});

test("the banner and the lists load side by side", async () => {
  const platform = deferred();
  const page = await openHome({
    library: { cloud: [cloudDoc({ name: "here" })], cloudError: null, folders: [] },
    commands: { platform_name: () => platform.promise },
  });
  assert.equal(page.rows()[0].name, "here", "the lists do not wait for the banner");
  platform.resolve("macos");
  await settle();
  assert.equal(shown(page.$("default-reader-banner")), true);
});

test("without the shell's page object the page keeps its bare markup", async () => {
  const page = openPage("welcome", { shell: false, url: "http://localhost/welcome.html" });
  await settle();
  page.$("add-folder-btn").click();
  assert.equal(page.$("default-reader-banner").hidden, true);
  assert.equal(page.$("cloud-empty").hidden, true);
  assert.deepEqual(page.errors, []);
});

test("the lists are marked busy from the page's start until the library has been drawn, and after a failure", async () => {
  const answers = [deferred(), deferred()];
  const page = await openHome({ library: (n) => answers[n - 1].promise });
  const busy = () => [page.$("cloud-list"), page.$("folders")].map((node) => node.getAttribute("aria-busy"));
  assert.deepEqual(busy(), ["true", "true"], "busy before the answer arrives");
  assert.equal(page.$("folders").children.length, 0, "nothing drawn yet");

  answers[0].resolve({ cloud: [], cloudError: null, folders: [{ path: "/a", name: "a", missing: false, files: [] }] });
  await settle();
  assert.deepEqual(busy(), [null, null]);
  assert.equal(page.$("folders").querySelector(".empty").textContent, "No PDFs in this folder.");

  await page.click(page.button("Remove"));
  assert.deepEqual(busy(), ["true", "true"], "a reload is busy too");
  answers[1].reject("Network error: connection reset");
  await settle();
  assert.deepEqual(busy(), [null, null], "a failed load is no longer busy");
  assert.equal(page.error(), "Network error: connection reset");
});
