// The injected script on editor pages: the local-file question, the back button and the
// wrapped fetch and XMLHttpRequest that turn the editor's saves and downloads into commands.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

import { openPage, settle } from "./shell_page.mjs";

const INJECT = readFileSync(new URL("../../web/inject/inject.js", import.meta.url), "utf8");
const EDITOR = "https://editor.example";
const BASE = "https://site.example";
const LOCAL = "0b7c2f6e-3d4a-4c1b-9e8f-1a2b3c4d5e6f";
const OTHER = "9f8e7d6c-5b4a-4392-8a1b-0c9d8e7f6a5b";
const DOWNLOADS = "/home/me/Downloads";

const saveUrl = (id) => `${BASE}/en/document/${id}`;
const htmlUrl = (id) => `${EDITOR}/api/document/${id}/html`;
const downloadUrl = (id) => `${EDITOR}/api/document/${id}/download`;

// Only the back button's interval matters here; it runs when the test says so.
function installClock(window) {
  const intervals = [];
  window.setTimeout = () => 0;
  window.setInterval = (fn, ms) => intervals.push({ fn, ms });
  return { tick: (ms) => { for (const t of intervals) if (t.ms === ms) t.fn(); }, intervals };
}

// A stand-in for the page's fetch answer: body bytes, a status and headers.
function fakeResponse({ status = 200, headers = {}, bytes = [1, 2, 3] } = {}) {
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  const response = {
    status,
    ok: status >= 200 && status <= 299,
    headers: { get: (name) => (name.toLowerCase() in lower ? lower[name.toLowerCase()] : null) },
    clones: 0,
    clone() {
      response.clones++;
      return { arrayBuffer: () => Promise.resolve(new Uint8Array(bytes).buffer) };
    },
  };
  return response;
}

// A stand-in for the page's XMLHttpRequest, finished by the test with `finish`.
class FakeXhr {
  constructor() {
    this.responseType = "";
    this.status = 0;
    this.loadListeners = [];
    this.headers = {};
  }
  open(method, url) { this.opened = [method, url]; }
  send(body) { this.sentBody = body; }
  addEventListener(type, fn) { if (type === "load") this.loadListeners.push(fn); }
  getResponseHeader(name) { return this.headers[name.toLowerCase()] ?? null; }
  finish(status, response, headers = {}) {
    this.status = status;
    this.response = response;
    this.headers = headers;
    for (const fn of this.loadListeners) fn();
  }
}

// An editor page for `LOCAL`, which the native side reports as the local file "Local.pdf"
// unless `localName` says otherwise. `respond(input, init)` answers the page's fetch.
function editorPage({ url = `${EDITOR}/en/${LOCAL}`, localName = "Local.pdf", answers = {}, respond, byteChannel } = {}) {
  const all = {
    local_file_for_uuid: () => localName,
    save_downloaded_file: (args) => `${DOWNLOADS}/${args.filename}`,
    ...answers,
  };
  const page = openPage({ url, byteChannel, reply: (m) => (m.kind === "command" && all[m.name] ? all[m.name](m.args) : null) });
  const { window, sent } = page;
  const clock = installClock(window);
  const lines = [];
  for (const level of ["info", "warn"]) window.console[level] = (...args) => lines.push([level, ...args]);
  const fetched = [];
  window.fetch = function (input, init) {
    fetched.push({ self: this, input, init });
    return respond ? respond(input, init) : Promise.resolve(fakeResponse());
  };
  window.XMLHttpRequest = FakeXhr;
  window.eval(`window.__quillboxIsDev = false;
window.__quillboxEditorOrigin = ${JSON.stringify(EDITOR)};
window.__quillboxBaseOrigin = ${JSON.stringify(BASE)};
${INJECT}`);
  // What the native side received, as plain JSON, without the start-up question.
  const commands = () => sent
    .filter((m) => m.kind === "command" && m.name !== "local_file_for_uuid")
    .map((m) => [m.name, JSON.parse(JSON.stringify(m.args))]);
  const toasts = () => [...window.document.querySelectorAll("div")]
    .filter((el) => el.style.zIndex === "2147483647")
    .map((el) => el.firstChild.textContent);
  const fetchNow = async (...args) => {
    const response = await window.fetch(...args);
    await settle();
    return response;
  };
  return { ...page, clock, lines, fetched, commands, toasts, fetchNow };
}

// Lets the page's tasks run until `done()` holds, for a while at most.
async function until(done) {
  for (let i = 0; i < 10000 && !done(); i++) await settle();
}

async function readyEditor(options) {
  const page = editorPage(options);
  await settle(); // the local-file answer
  return page;
}

describe("the local file", () => {
  test("a name from local_file_for_uuid is published as a global and an event", async () => {
    const page = editorPage();
    const seen = [];
    page.window.addEventListener("quillbox:local-file", (e) => seen.push(e.detail));
    assert.equal(page.window.__quillboxLocalFile, undefined);
    await settle();
    assert.deepEqual(page.sent.filter((m) => m.kind === "command").map((m) => [m.name, { ...m.args }]),
      [["local_file_for_uuid", { uuid: LOCAL }]]);
    assert.equal(page.window.__quillboxLocalFile, "Local.pdf");
    assert.deepEqual(seen, ["Local.pdf"]);
    assert.deepEqual(page.lines, [["info", "[quillbox] document is backed by local file", "Local.pdf"]]);
  });

  test("no name, or a rejection, leaves the document not local", async () => {
    const cases = [
      [null, []],
      ["", []],
      [() => Promise.reject("boom"), [["warn", "[quillbox] local_file_for_uuid failed", "boom"]]],
    ];
    for (const [answer, lines] of cases) {
      const page = await readyEditor({ answers: { local_file_for_uuid: typeof answer === "function" ? answer : () => answer } });
      assert.equal("__quillboxLocalFile" in page.window, false);
      assert.deepEqual(page.lines, lines);
      await page.fetchNow(htmlUrl(LOCAL), { method: "POST" });
      assert.deepEqual(page.commands(), [["mirror_save_to_disk", { uuid: LOCAL }]], "a POST is mirrored as for any document");
    }
  });

  test("the id is the first 36-character run between a separator and an end of the address", async () => {
    const cases = [
      [`${EDITOR}/en/${LOCAL}`, LOCAL],
      [`${EDITOR}/en/${LOCAL}/edit`, LOCAL],
      [`${EDITOR}/en/${LOCAL}#page=2`, LOCAL],
      [`${EDITOR}/en/view?x=1&${LOCAL.toUpperCase()}&y=2`, LOCAL.toUpperCase()],
      [`${EDITOR}/en/view?doc=${LOCAL}`, null],
      [`${EDITOR}/${OTHER}/${LOCAL}`, OTHER],
      [`${EDITOR}/en/${LOCAL}x`, null],
      [`${EDITOR}/en/${LOCAL}0`, null],
      [`${EDITOR}/en/doc-${LOCAL}`, null],
      [`${EDITOR}/en/${LOCAL.slice(1)}`, null],
      [`${EDITOR}/en/new`, null],
    ];
    for (const [url, id] of cases) {
      const page = editorPage({ url });
      const asked = page.sent.filter((m) => m.name === "local_file_for_uuid").map((m) => m.args.uuid);
      assert.deepEqual(asked, id ? [id] : [], url);
    }
  });
});

describe("address patterns", () => {
  test("saves: PUT or POST to a document address under a language or api, with an optional /html part", async () => {
    const id = OTHER;
    const cases = [
      ["PUT", saveUrl(id), id],
      ["put", `${saveUrl(id)}?lang=en`, id],
      ["PUT", `${saveUrl(id)}#x`, id],
      ["POST", htmlUrl(id), id],
      ["POST", `${htmlUrl(id)}/pages`, id],
      ["POST", `${htmlUrl(id)}?v=2`, id],
      ["PUT", `${BASE}/EN/DOCUMENT/${id.toUpperCase()}`, id.toUpperCase()],
      ["PUT", `/en/document/${id}`, id],
      ["PUT", `${BASE}/eng/document/${id}`, null],
      ["PUT", `${BASE}/en/documents/${id}`, null],
      ["PUT", `${saveUrl(id)}/comments`, null],
      ["POST", `${htmlUrl(id)}/pages/2`, null],
      ["PUT", `${saveUrl(id)}x`, null],
      ["PUT", downloadUrl(id), null],
      ["GET", saveUrl(id), null],
      ["DELETE", saveUrl(id), null],
      ["PATCH", saveUrl(id), null],
    ];
    for (const [method, url, mirrored] of cases) {
      const page = await readyEditor();
      await page.fetchNow(url, { method });
      assert.deepEqual(page.commands(), mirrored ? [["mirror_save_to_disk", { uuid: mirrored }]] : [], `${method} ${url}`);
    }
  });

  test("downloads: a GET of /api/document/{id}/download, then ?, # or the end", async () => {
    const id = OTHER;
    const cases = [
      ["GET", downloadUrl(id), true],
      [undefined, `${downloadUrl(id)}?inline=1`, true],
      ["get", `${downloadUrl(id)}#top`, true],
      ["GET", `${EDITOR}/API/Document/${id.toUpperCase()}/Download`, true],
      ["GET", `${BASE}/en/document/${id}/download`, false],
      ["GET", `${downloadUrl(id)}/pdf`, false],
      ["GET", `${downloadUrl(id)}s`, false],
      ["POST", downloadUrl(id), false],
    ];
    for (const [method, url, saved] of cases) {
      const page = await readyEditor();
      await page.fetchNow(url, method ? { method } : undefined);
      assert.deepEqual(page.commands().map(([name]) => name), saved ? ["save_downloaded_file"] : [], `${method} ${url}`);
    }
  });
});

describe("download names", () => {
  const nameFor = async (headers) => {
    const page = await readyEditor({ respond: () => Promise.resolve(fakeResponse({ headers })) });
    await page.fetchNow(downloadUrl(OTHER));
    const [[name, args]] = page.commands();
    assert.equal(name, "save_downloaded_file");
    return args.filename;
  };

  test("the content-disposition header gives the name: extended, then quoted, then bare form", async () => {
    const cases = [
      ['attachment; filename="report.pdf"', "report.pdf"],
      ['attachment; FILENAME = "  padded.pdf  "', "padded.pdf"],
      ["attachment; filename=report.pdf", "report.pdf"],
      ["attachment; filename=  spaced name.pdf ; size=3", "spaced name.pdf"],
      ["attachment; filename*=UTF-8''my%20report%C3%A9.pdf", "my reporté.pdf"],
      ["attachment; filename*= UTF-8'en'%E6%97%A5%E6%9C%AC.pdf ; x=1", "日本.pdf"],
      [`attachment; filename="fallback.pdf"; filename*=UTF-8''real%20name.pdf`, "real name.pdf"],
      ["attachment; filename*=UTF-8''bad%E0%A4%A.pdf", "bad%E0%A4%A.pdf"],
      ["attachment; filename*=UTF-8''100%.pdf", "100%.pdf"],
      ['attachment; filename="../../etc/passwd"', "../../etc/passwd"],
    ];
    for (const [disposition, filename] of cases) {
      assert.equal(await nameFor({ "Content-Disposition": disposition, "Content-Type": "application/pdf" }), filename, disposition);
    }
  });

  test("without a usable name it is the id's first 8 characters and the type's extension, else bin", async () => {
    const stem = OTHER.slice(0, 8);
    const cases = [
      [undefined, "application/pdf", "pdf"],
      ["attachment", "application/pdf; charset=binary", "pdf"],
      ['attachment; filename=" "', " Application/PDF ", "pdf"],
      [`attachment; filename="${"a".repeat(5000)}.pdf"`, "application/pdf", "pdf"],
      [undefined, "application/zip", "zip"],
      [undefined, "application/x-zip-compressed", "zip"],
      [undefined, "application/msword", "doc"],
      [undefined, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"],
      [undefined, "application/vnd.ms-excel", "xls"],
      [undefined, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"],
      [undefined, "application/vnd.ms-powerpoint", "ppt"],
      [undefined, "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"],
      [undefined, "image/jpeg", "jpg"],
      [undefined, "image/png", "png"],
      [undefined, "image/svg+xml", "svg"],
      [undefined, "text/plain;charset=utf-8", "txt"],
      [undefined, "text/html", "html"],
      [undefined, "application/octet-stream", "bin"],
      [undefined, "constructor", "bin"],
      [undefined, undefined, "bin"],
    ];
    for (const [disposition, type, ext] of cases) {
      const headers = {};
      if (disposition !== undefined) headers["content-disposition"] = disposition;
      if (type !== undefined) headers["content-type"] = type;
      assert.equal(await nameFor(headers), `${stem}.${ext}`, `${disposition} / ${type}`);
    }
  });

  // The name patterns backtrack quadratically over a run of spaces: reading two million of
  // them would take hours, far past this test's timeout, so only a header refused unread for
  // its length lets the test finish. Up to the limit the header is still read.
  test("a header with many filename parts costs little", { timeout: 120_000 }, async () => {
    const fallback = `${OTHER.slice(0, 8)}.txt`;
    const extended = (length) => "filename*=UTF-8''" + "n".repeat(length - "filename*=UTF-8''".length);
    const cases = [
      [extended(4096), "n".repeat(4096 - "filename*=UTF-8''".length)],
      [extended(4097), fallback],
      ["filename*=" + " ".repeat(2_000_000), fallback],
    ];
    for (const [disposition, filename] of cases) {
      assert.equal(await nameFor({ "content-disposition": disposition, "content-type": "text/plain" }), filename,
        `a header of ${disposition.length} characters`);
    }
  });
});

describe("the wrapped fetch", () => {
  test("the local document's PUT save mirrors; its POST to /html does not; another document's does", async () => {
    const page = await readyEditor();
    await page.fetchNow(saveUrl(LOCAL), { method: "PUT" });
    await page.fetchNow(htmlUrl(LOCAL), { method: "POST" });
    await page.fetchNow(`${htmlUrl(LOCAL)}/pages`, { method: "POST" });
    await page.fetchNow(htmlUrl(OTHER), { method: "POST" });
    assert.deepEqual(page.commands(), [
      ["mirror_save_to_disk", { uuid: LOCAL }],
      ["mirror_save_to_disk", { uuid: OTHER }],
    ]);
    assert.deepEqual(page.lines.filter(([, text]) => text.includes("mirror")), [
      ["info", "[quillbox] save detected, mirroring uuid", LOCAL],
      ["info", "[quillbox] mirror_save_to_disk ok"],
      ["info", "[quillbox] save detected, mirroring uuid", OTHER],
      ["info", "[quillbox] mirror_save_to_disk ok"],
    ]);
  });

  test("the method and address come from init, a request object or a URL object", async () => {
    const page = await readyEditor();
    await page.fetchNow({ url: saveUrl(OTHER), method: "put" });
    await page.fetchNow({ url: saveUrl(OTHER), method: "GET" }, { method: "PUT" });
    await page.fetchNow(new URL(saveUrl(OTHER)), { method: "PUT" });
    await page.fetchNow({ url: saveUrl(OTHER) });
    assert.deepEqual(page.commands().length, 3);
  });

  test("a save or download that did not succeed calls nothing", async () => {
    for (const status of [500, 404, 304, 199, 0]) {
      const page = await readyEditor({ respond: () => Promise.resolve(fakeResponse({ status })) });
      await page.fetchNow(saveUrl(OTHER), { method: "PUT" });
      await page.fetchNow(downloadUrl(OTHER));
      assert.deepEqual(page.commands(), [], `status ${status}`);
      assert.deepEqual(page.lines.filter(([level]) => level === "warn"),
        [["warn", "[quillbox] save URL matched but response was not ok", "PUT", saveUrl(OTHER)]]);
    }
  });

  test("a rejected mirror shows Could not mirror save to disk", async () => {
    const page = await readyEditor({ answers: { mirror_save_to_disk: () => Promise.reject("Network error: timed out") } });
    await page.fetchNow(saveUrl(OTHER), { method: "PUT" });
    assert.deepEqual(page.toasts(), ["Could not mirror save to disk: Network error: timed out"]);
    assert.deepEqual(page.lines.at(-1), ["warn", "[quillbox] mirror_save_to_disk failed", "Network error: timed out"]);
  });

  test("a download of the local document saves in place and leaves the Downloads folder alone", async () => {
    const response = fakeResponse({ headers: { "content-type": "application/pdf" } });
    const page = await readyEditor({ respond: () => Promise.resolve(response) });
    await page.fetchNow(downloadUrl(LOCAL));
    assert.deepEqual(page.commands(), [["mirror_save_to_disk", { uuid: LOCAL }]]);
    assert.equal(response.clones, 0, "the body is not read");
    assert.ok(page.lines.some(([, text]) => text === "[quillbox] download of the local document, saving in place"));
  });

  test("a download made before the shell says the document is local still saves in place", async () => {
    for (const via of ["fetch", "xhr"]) {
      let answer;
      const known = new Promise((resolve) => { answer = resolve; });
      const page = editorPage({ answers: { local_file_for_uuid: () => known } });
      if (via === "fetch") {
        await page.fetchNow(downloadUrl(LOCAL));
      } else {
        const request = new page.window.XMLHttpRequest();
        request.open("GET", downloadUrl(LOCAL), true);
        request.send();
        request.finish(200, new ArrayBuffer(1));
      }
      await settle();
      assert.deepEqual(page.commands(), [], `${via}: nothing before the answer`);
      answer("Local.pdf");
      await settle();
      assert.deepEqual(page.commands(), [["mirror_save_to_disk", { uuid: LOCAL }]], via);
    }
  });

  test("a rejected save in place shows Could not save the file", async () => {
    const page = await readyEditor({ answers: { mirror_save_to_disk: () => Promise.reject("Permission denied") } });
    await page.fetchNow(downloadUrl(LOCAL));
    assert.deepEqual(page.toasts(), ["Could not save the file: Permission denied"]);
    assert.deepEqual(page.lines.at(-1), ["warn", "[quillbox] save in place failed", "Permission denied"]);
  });

  test("another document's download goes to save_downloaded_file as bytes in the text, and the answer is shown", async () => {
    const bytes = [37, 80, 68, 70, 0, 255, 128];
    const response = fakeResponse({ headers: { "content-type": "application/pdf" }, bytes });
    const answers = {
      save_downloaded_file: () => `${DOWNLOADS}/report (1).pdf`,
      reveal_in_folder: () => Promise.reject("No such file"),
    };
    const page = await readyEditor({ answers, respond: () => Promise.resolve(response) });
    const received = await page.fetchNow(downloadUrl(OTHER), { method: "GET" });
    assert.equal(received, response, "the editor gets the same response");
    const filename = `${OTHER.slice(0, 8)}.pdf`;
    assert.deepEqual(page.commands(), [["save_downloaded_file", { filename, bytes }]]);
    // No list of numbers is built: the text holds the bytes as base64.
    const posted = page.posted.at(-1);
    const b64 = /"bytes":\{"__shell_bytes__":"([A-Za-z0-9+/=]*)"\}/.exec(posted);
    assert.ok(b64, "the bytes stand in the text as base64");
    assert.deepEqual(Array.from(Buffer.from(b64[1], "base64")), bytes);
    assert.deepEqual(page.lines, [
      ["info", "[quillbox] document is backed by local file", "Local.pdf"],
      ["info", "[quillbox] /download response", OTHER, "", "application/pdf"],
      ["info", "[quillbox] save_downloaded_file ->", filename],
      ["info", "[quillbox] saved to", `${DOWNLOADS}/report (1).pdf`],
    ]);
    assert.deepEqual(page.toasts(), ["Saved to report (1).pdf"]);
    const box = page.window.document.querySelector("div[style]");
    assert.deepEqual([...box.querySelectorAll("button")].map((b) => b.textContent), ["Show in folder", "Open"]);
    box.querySelector("button").click();
    await settle();
    assert.deepEqual(page.commands().at(-1), ["reveal_in_folder", { path: `${DOWNLOADS}/report (1).pdf` }]);
    assert.deepEqual(page.toasts(), [], "the action's rejection is ignored");
  });

  test("the answered path's last part names the notice; an empty answer shows none", async () => {
    const cases = [[`${DOWNLOADS}/a.pdf`, ["Saved to a.pdf"]], [`${DOWNLOADS}/`, [`Saved to ${OTHER.slice(0, 8)}.bin`]], ["", []]];
    for (const [answer, toasts] of cases) {
      const page = await readyEditor({ answers: { save_downloaded_file: () => answer } });
      await page.fetchNow(downloadUrl(OTHER));
      assert.deepEqual(page.toasts(), toasts, answer);
    }
  });

  test("a download the system would run offers Show in folder only", async () => {
    const cases = [[`${DOWNLOADS}/run.sh`, ["Show in folder"]], [`${DOWNLOADS}/evil.desktop`, ["Show in folder"]],
      [`${DOWNLOADS}/invoice.html`, ["Show in folder"]], [`${DOWNLOADS}/Scan.PNG`, ["Show in folder", "Open"]]];
    for (const [answer, actions] of cases) {
      const page = await readyEditor({ answers: { save_downloaded_file: () => answer } });
      await page.fetchNow(downloadUrl(OTHER));
      const box = page.window.document.querySelector("div[style]");
      assert.deepEqual([...box.querySelectorAll("button")].map((b) => b.textContent), actions, answer);
    }
  });

  test("a failed save_downloaded_file or body read shows Could not save downloaded file", async () => {
    const broken = fakeResponse();
    broken.clone = () => ({ arrayBuffer: () => Promise.reject(new TypeError("Body has already been consumed.")) });
    const cases = [
      [{ save_downloaded_file: () => Promise.reject("Could not write /x: No space left on device") }, undefined,
        "Could not save downloaded file: Could not write /x: No space left on device"],
      [{}, broken, "Could not save downloaded file: Body has already been consumed."],
    ];
    for (const [answers, response, toast] of cases) {
      const page = await readyEditor({ answers, respond: response && (() => Promise.resolve(response)) });
      await page.fetchNow(downloadUrl(OTHER));
      assert.deepEqual(page.toasts(), [toast]);
      assert.equal(page.lines.at(-1)[1], "[quillbox] save_downloaded_file failed");
    }
  });

  test("a download past 64 MiB is handed over whole, and only the shell's own refusal is shown", async () => {
    const size = 65 * 1024 * 1024;
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i += 4093) body[i] = i % 251;
    const response = fakeResponse();
    response.clone = () => ({ arrayBuffer: () => Promise.resolve(body.buffer) });
    const page = await readyEditor({ byteChannel: true, respond: () => Promise.resolve(response) });
    await page.fetchNow(downloadUrl(OTHER));
    await until(() => page.toasts().length > 0);
    const [saved] = page.sent.filter((m) => m.name === "save_downloaded_file");
    assert.equal(saved.args.filename, `${OTHER.slice(0, 8)}.bin`);
    assert.ok(Buffer.from(saved.args.bytes).equals(Buffer.from(body)), "the bytes came whole");
    assert.deepEqual(page.toasts(), [`Saved to ${OTHER.slice(0, 8)}.bin`]);
    // Past what the shell holds, its refusal is the notice.
    const refusal = "the message's bytes are larger than the limit of 512 MiB";
    const refused = await readyEditor({
      byteChannel: (piece) => (piece[4].length === 0 && !piece[3] ? refusal : undefined),
      respond: () => Promise.resolve(response),
    });
    await refused.fetchNow(downloadUrl(OTHER));
    await until(() => refused.toasts().length > 0);
    assert.deepEqual(refused.toasts(), [`Could not save downloaded file: ${refusal}`]);
  });

  test("the editor's own result passes through untouched, failures of the handling included", async () => {
    const odd = fakeResponse();
    odd.headers = { get: () => { throw new Error("headers gone"); } };
    const page = await readyEditor({
      respond: (input) => (input === "/offline" ? Promise.reject(new TypeError("Load failed")) : Promise.resolve(odd)),
    });
    await assert.rejects(page.window.fetch("/offline"), (e) => e.message === "Load failed");
    assert.equal(await page.fetchNow(downloadUrl(OTHER)), odd);
    const init = { method: "PUT", body: "x" };
    await page.window.fetch.call(page.window, saveUrl(OTHER), init);
    const last = page.fetched.at(-1);
    assert.equal(last.self, page.window);
    assert.equal(last.init, init);
  });
});

describe("the wrapped XMLHttpRequest", () => {
  const open = (page, method, url) => {
    const request = new page.window.XMLHttpRequest();
    request.open(method, url, true);
    return request;
  };

  test("a download gets a binary response type and its bytes go to save_downloaded_file", async () => {
    const page = await readyEditor();
    const request = open(page, "get", downloadUrl(OTHER));
    assert.deepEqual([request.__quillboxMethod, request.__quillboxUrl, request.__quillboxIsDownload],
      ["GET", downloadUrl(OTHER), true]);
    assert.deepEqual(request.opened, ["get", downloadUrl(OTHER)]);
    request.send();
    assert.equal(request.responseType, "arraybuffer");
    request.finish(200, new Uint8Array([9, 8, 7]).buffer, { "content-disposition": 'attachment; filename="x.pdf"' });
    await settle();
    assert.deepEqual(page.commands(), [["save_downloaded_file", { filename: "x.pdf", bytes: [9, 8, 7] }]]);
    assert.deepEqual(page.lines.slice(1), [
      ["info", "[quillbox] /download xhr response", OTHER, 'attachment; filename="x.pdf"', ""],
      ["info", "[quillbox] saved (xhr) to", `${DOWNLOADS}/x.pdf`],
    ]);
    assert.deepEqual(page.toasts(), ["Saved to x.pdf"]);
  });

  test("a binary object response is read and delivered", async () => {
    const page = await readyEditor();
    const request = open(page, "GET", downloadUrl(OTHER));
    request.responseType = "blob";
    request.send();
    assert.equal(request.responseType, "blob", "the editor's choice is kept");
    request.finish(200, new page.window.Blob([new Uint8Array([1, 2])]), { "content-type": "image/png" });
    for (let i = 0; i < 3; i++) await settle();
    assert.deepEqual(page.commands(), [["save_downloaded_file", { filename: `${OTHER.slice(0, 8)}.png`, bytes: [1, 2] }]]);
  });

  test("a download with response type text keeps it and ends with the warning", async () => {
    const page = await readyEditor();
    const request = open(page, "GET", downloadUrl(OTHER));
    request.responseType = "text";
    request.send();
    assert.equal(request.responseType, "text");
    request.finish(200, "%PDF-1.7");
    await settle();
    assert.deepEqual(page.commands(), []);
    assert.deepEqual(page.lines.at(-1), ["warn", "[quillbox] xhr response not binary, skipping download mirror"]);
  });

  test("saves mirror on success only; the local document's download saves in place", async () => {
    const page = await readyEditor();
    open(page, "PUT", saveUrl(OTHER)).finish(500, "");
    const failed = open(page, "PUT", saveUrl(OTHER));
    failed.send("{}");
    failed.finish(500, "");
    const saved = open(page, "POST", htmlUrl(OTHER));
    saved.send("{}");
    assert.equal(saved.responseType, "");
    saved.finish(200, "");
    const local = open(page, "GET", downloadUrl(LOCAL));
    local.send();
    local.finish(200, new ArrayBuffer(4));
    const missing = open(page, "GET", downloadUrl(OTHER));
    missing.send();
    missing.finish(404, new ArrayBuffer(4));
    await settle();
    assert.deepEqual(page.commands(), [
      ["mirror_save_to_disk", { uuid: OTHER }],
      ["mirror_save_to_disk", { uuid: LOCAL }],
    ]);
  });

  test("a request object used again is handled once per load, for its latest address", async () => {
    const page = await readyEditor();
    const request = open(page, "GET", downloadUrl(OTHER));
    request.send();
    request.finish(200, new ArrayBuffer(1));
    request.responseType = "";
    request.open("PUT", saveUrl(OTHER));
    assert.equal(request.__quillboxIsDownload, undefined);
    request.send("{}");
    assert.equal(request.responseType, "", "a save keeps the editor's response type");
    request.finish(200, "");
    await settle();
    assert.deepEqual(page.commands().map(([name]) => name).sort(), ["mirror_save_to_disk", "save_downloaded_file"]);
  });
});

describe("the back button", () => {
  test("goes home, and shows a rejection as an error notice", async () => {
    const page = await readyEditor({ answers: { go_home: () => Promise.reject("no window") } });
    const button = page.window.document.getElementById("quillbox-back");
    assert.equal(button.textContent, "\u2190 My files");
    assert.equal(button.type, "button");
    assert.equal(button.style.zIndex, "2147483646");
    button.dispatchEvent(new page.window.MouseEvent("mouseenter"));
    assert.equal(button.style.background, "rgb(255, 255, 255)");
    button.dispatchEvent(new page.window.MouseEvent("mouseleave"));
    assert.equal(button.style.background, "rgba(255, 255, 255, 0.94)");
    button.click();
    await settle();
    assert.deepEqual(page.commands(), [["go_home", {}]]);
    assert.deepEqual(page.toasts(), ["no window"]);
  });

  test("comes back every 2000 ms when removed, and is never doubled", async () => {
    const page = await readyEditor();
    const find = () => page.window.document.querySelectorAll("#quillbox-back");
    page.clock.tick(2000);
    assert.equal(find().length, 1);
    find()[0].remove();
    assert.equal(find().length, 0);
    page.clock.tick(2000);
    page.clock.tick(2000);
    assert.equal(find().length, 1);
    assert.deepEqual(page.clock.intervals.map((t) => t.ms), [2000]);
  });
});
