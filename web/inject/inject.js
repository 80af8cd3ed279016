// Carried into every page of the window "main" but the loading page (a spinner that calls
// nothing) by the start-up script, after the three globals it sets and before any script of
// the page. Answers the menu events, draws the
// notices, locks down the inspector shortcuts, and on editor pages adds the back button and
// writes the editor's saves and downloads to disk.
(function () {
  "use strict";

  const shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== "function" ||
      !shell.event || typeof shell.event.listen !== "function") {
    return;
  }
  const invoke = shell.core.invoke;
  const listen = shell.event.listen;

  const DEFAULT_EDITOR_ORIGIN = "https://editor.quillbox.com";
  const DEFAULT_BASE_ORIGIN = "https://quillbox.com";
  // The service's public web site, fixed here: a configured site origin may point at a test
  // server, and the Help menu must still open the real site.
  const WEBSITE_URL = DEFAULT_BASE_ORIGIN;

  const isDev = window.__quillboxIsDev === true;
  const editorOrigin = originOr(window.__quillboxEditorOrigin, DEFAULT_EDITOR_ORIGIN);
  const baseOrigin = originOr(window.__quillboxBaseOrigin, DEFAULT_BASE_ORIGIN);
  const pageOrigin = String(window.location.origin);
  const isEditor = pageOrigin === editorOrigin ||
      (pageOrigin === baseOrigin && /^\/[a-z]{2}\/web-viewer\b/i.test(window.location.pathname));

  const UUID_IN_ADDRESS = /(?:[\/?&])([0-9a-f-]{36})(?:[?&\/#]|$)/i;
  const SAVE_URL_REGEX = /\/(?:[a-z]{2}|api)\/document\/([0-9a-f-]{36})(?:\/html(?:\/[a-z]+)?)?(?:[?#]|$)/i;
  const DOWNLOAD_URL_REGEX = /\/api\/document\/([0-9a-f-]{36})\/download(?:[?#]|$)/i;

  // Both come from the service. A real header is a few hundred characters; the patterns
  // below backtrack quadratically on long runs, so a longer header counts as carrying no name.
  const MAX_DISPOSITION_LENGTH = 4096;

  function originOr(value, fallback) {
    return typeof value === "string" && value !== "" ? value : fallback;
  }

  // A rejection of a command is its message text; anything else is shown as text too.
  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // A promise in every case, so that a throwing page interface cannot break a handler.
  function call(cmd, args) {
    return new Promise((resolve) => resolve(invoke(cmd, args)));
  }

  function showError(error) {
    showToast(errorText(error), "error");
  }

  function onBody(run) {
    if (document.body || document.readyState !== "loading") run();
    else document.addEventListener("DOMContentLoaded", run, { once: true });
  }

  function showToast(text, kind, actions, ttlMs) {
    const box = document.createElement("div");
    box.style.cssText = [
      "position:fixed", "top:16px", "left:50%", "transform:translateX(-50%)", "z-index:2147483647",
      "background:" + (kind === "error" ? "#b91c1c" : "#1a1f36"), "color:#fff", "padding:10px 14px",
      "border-radius:10px", "font:13px -apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif",
      "box-shadow:0 8px 24px rgba(0,0,0,0.22)", "max-width:380px", "display:flex", "align-items:center",
      "gap:10px",
    ].join(";");
    const label = document.createElement("span");
    label.style.cssText = "flex:1;line-height:1.35;";
    label.textContent = String(text);
    box.appendChild(label);

    const remove = () => box.remove();
    if (Array.isArray(actions)) {
      for (const action of actions) {
        if (!action) continue;
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = action.label == null ? "" : String(action.label);
        button.style.cssText = [
          "background:rgba(255,255,255,0.14)", "color:#fff", "border:0", "padding:5px 10px",
          "border-radius:6px", "font:inherit", "font-size:12px", "font-weight:500", "cursor:pointer",
          "white-space:nowrap",
        ].join(";");
        button.addEventListener("mouseenter", () => { button.style.background = "rgba(255,255,255,0.24)"; });
        button.addEventListener("mouseleave", () => { button.style.background = "rgba(255,255,255,0.14)"; });
        button.addEventListener("click", () => {
          try {
            action.onClick();
          } catch (_) {
            // The notice goes away whatever its action did.
          }
          remove();
        });
        box.appendChild(button);
      }
    }

    // A notice asked for before the body exists waits for it. Its lifetime runs from when it
    // is on the screen: a busy machine may take seconds to draw the first frame that holds
    // it, and a notice timed from this call could go before anyone saw it.
    onBody(() => {
      const parent = document.body || document.documentElement;
      if (!parent) return;
      parent.appendChild(box);
      afterDrawn(() => setTimeout(remove, Number(ttlMs) || 4500));
    });
  }

  // Runs `run` once the page drew what it holds now: the first frame callback comes with the
  // frame that draws it, the second once that frame went out. A page that draws no frames
  // (hidden) keeps the notice until it draws again.
  function afterDrawn(run) {
    if (typeof window.requestAnimationFrame !== "function") {
      run();
      return;
    }
    window.requestAnimationFrame(() => window.requestAnimationFrame(run));
  }

  // The files the shell lets a page open, by the extension of the name (any ASCII case):
  // documents, which the system only views. Any other file a page wrote, a script or a
  // launcher, would be run, and is only shown in its folder.
  const DOCUMENT_EXTENSIONS = new Set([
    "pdf", "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff",
    "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "txt", "csv",
  ]);

  function isDocumentName(path) {
    const text = String(path);
    const name = text.slice(text.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    if (dot <= 0) return false;
    return DOCUMENT_EXTENSIONS.has(name.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase()));
  }

  function fileActions(path) {
    const actions = [
      { label: "Show in folder", onClick: () => { call("reveal_in_folder", { path }).catch(() => {}); } },
    ];
    if (isDocumentName(path)) {
      actions.push({ label: "Open", onClick: () => { call("open_path", { path }).catch(() => {}); } });
    }
    return actions;
  }

  function uuidFromLocation() {
    const match = UUID_IN_ADDRESS.exec(String(window.location.href));
    return match ? match[1] : null;
  }

  function installLockdown() {
    document.addEventListener("contextmenu", (e) => e.preventDefault(), true);
    document.addEventListener("keydown", (e) => {
      const k = typeof e.key === "string" ? e.key.toLowerCase() : "";
      const cmd = e.metaKey || e.ctrlKey;
      const inspector = k === "i" || k === "j" || k === "c";
      if ((cmd && e.altKey && inspector) || (cmd && e.shiftKey && inspector) || k === "f12" || (cmd && k === "u")) {
        e.preventDefault();
      }
    }, true);
  }

  function onMenu(name, handler) {
    try {
      Promise.resolve(listen(name, () => handler())).catch(() => {});
    } catch (_) {
      // A page without event delivery simply has no menu handling.
    }
  }

  function installMenuHandlers() {
    onMenu("quillbox://menu/open-pdf", () => call("open_pdf_dialog").catch(showError));
    onMenu("quillbox://menu/go-home", () => call("go_home").catch(showError));
    onMenu("quillbox://menu/save", () => {
      if (!isEditor) {
        showToast("Open a PDF before saving.");
        return;
      }
      call("trigger_save_in_editor").catch(() => {});
    });
    onMenu("quillbox://menu/save-as", () => {
      const uuid = isEditor ? uuidFromLocation() : null;
      if (!uuid) {
        showToast("Open a PDF before using Save As.");
        return;
      }
      call("save_as_for_uuid", { uuid }).catch(showError);
    });
    onMenu("quillbox://menu/sign-out", () => call("sign_out").catch(showError));
    onMenu("quillbox://menu/open-website", () => call("open_external", { url: WEBSITE_URL }).catch(() => {}));
  }

  function showSavedToast(payload) {
    console.info("[quillbox] saved toast triggered", payload);
    const data = payload || {};
    const path = data.path;
    const name = data.name || "document.pdf";
    if (!path) return;
    showToast(`Saved to ${name}`, "info", fileActions(path), 7000);
  }

  if (!isDev) installLockdown();
  installMenuHandlers();
  window.__quillboxToast = showToast;
  window.__quillboxShowSavedToast = showSavedToast;

  if (!isEditor) return;

  // ---- Editor pages -------------------------------------------------------------------

  let localFileUuid = null;

  function installBackButton() {
    if (document.getElementById("quillbox-back")) return;
    const parent = document.body || document.documentElement;
    if (!parent) return;
    const button = document.createElement("button");
    button.id = "quillbox-back";
    button.type = "button";
    button.textContent = "\u2190 My files";
    button.style.cssText = [
      "position:fixed", "top:12px", "left:12px", "z-index:2147483646", "padding:7px 13px",
      "border-radius:999px", "border:1px solid rgba(15,23,42,0.12)", "background:rgba(255,255,255,0.94)",
      "color:#1a1f36", "font:13px/1 -apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif",
      "font-weight:500", "cursor:pointer", "box-shadow:0 2px 10px rgba(15,23,42,0.12)",
      "-webkit-backdrop-filter:blur(6px)", "backdrop-filter:blur(6px)",
    ].join(";");
    button.addEventListener("mouseenter", () => { button.style.background = "#fff"; });
    button.addEventListener("mouseleave", () => { button.style.background = "rgba(255,255,255,0.94)"; });
    button.addEventListener("click", () => { call("go_home").catch(showError); });
    parent.appendChild(button);
  }

  // Settles once the shell has said whether this document is backed by a local file, so that
  // a download made before the answer still goes where that answer sends it.
  let localFileKnown = Promise.resolve();

  function resolveLocalFile() {
    const uuid = uuidFromLocation();
    if (!uuid) return;
    localFileKnown = call("local_file_for_uuid", { uuid }).then((name) => {
      if (!name) return;
      localFileUuid = uuid;
      window.__quillboxLocalFile = name;
      window.dispatchEvent(new CustomEvent("quillbox:local-file", { detail: name }));
      console.info("[quillbox] document is backed by local file", name);
    }, (error) => {
      console.warn("[quillbox] local_file_for_uuid failed", error);
    });
  }

  function handlePossibleSave(method, url, ok) {
    if (method !== "PUT" && method !== "POST") return;
    const address = url == null ? "" : String(url);
    const match = SAVE_URL_REGEX.exec(address);
    if (!match) return;
    if (!ok) {
      console.warn("[quillbox] save URL matched but response was not ok", method, address);
      return;
    }
    const uuid = match[1];
    // The editor posts its page content on every automatic save, long before the PDF
    // exists; for a local file the explicit save ends in a download, which writes the file.
    if (uuid === localFileUuid && method === "POST") return;
    console.info("[quillbox] save detected, mirroring uuid", uuid);
    call("mirror_save_to_disk", { uuid }).then(() => {
      console.info("[quillbox] mirror_save_to_disk ok");
    }, (error) => {
      console.warn("[quillbox] mirror_save_to_disk failed", error);
      showToast("Could not mirror save to disk: " + errorText(error), "error");
    });
  }

  // The downloaded bytes are not used here: the native side fetches the saved document itself.
  function saveInPlaceIfLocal(uuid) {
    if (uuid !== localFileUuid) return false;
    console.info("[quillbox] download of the local document, saving in place");
    call("mirror_save_to_disk", { uuid }).catch((error) => {
      console.warn("[quillbox] save in place failed", error);
      showToast("Could not save the file: " + errorText(error), "error");
    });
    return true;
  }

  function filenameFromContentDisposition(header) {
    if (!header) return null;
    const text = String(header);
    if (text.length > MAX_DISPOSITION_LENGTH) return null;
    const extended = /filename\*\s*=\s*[^']*'[^']*'([^;]+)/i.exec(text);
    if (extended) {
      const raw = extended[1].trim();
      try {
        return decodeURIComponent(raw).trim() || null;
      } catch (_) {
        return raw || null;
      }
    }
    const quoted = /filename\s*=\s*"([^"]+)"/i.exec(text);
    if (quoted) return quoted[1].trim() || null;
    const bare = /filename\s*=\s*([^;]+)/i.exec(text);
    if (bare) return bare[1].trim() || null;
    return null;
  }

  const EXTENSIONS = {
    "application/pdf": "pdf",
    "application/zip": "zip",
    "application/x-zip-compressed": "zip",
    "application/msword": "doc",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "docx",
    "application/vnd.ms-excel": "xls",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "xlsx",
    "application/vnd.ms-powerpoint": "ppt",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation": "pptx",
    "image/jpeg": "jpg",
    "image/png": "png",
    "image/svg+xml": "svg",
    "text/plain": "txt",
    "text/html": "html",
  };

  function extensionFromContentType(type) {
    if (!type) return null;
    const key = String(type).split(";")[0].trim().toLowerCase();
    return Object.prototype.hasOwnProperty.call(EXTENSIONS, key) ? EXTENSIONS[key] : null;
  }

  function downloadName(uuid, disposition, type) {
    return filenameFromContentDisposition(disposition) ||
        uuid.slice(0, 8) + "." + (extensionFromContentType(type) || "bin");
  }

  // body: a byte buffer or a promise of one. lines: the two console lines of the caller.
  function sendDownload(body, filename, savedLine, failedLine) {
    const fail = (error) => {
      console.warn(failedLine, error);
      showToast("Could not save downloaded file: " + errorText(error), "error");
    };
    Promise.resolve(body).then((buffer) => {
      // Handed over as they are: the shell carries a byte array beside the message's text, and
      // bounds it itself by the room it keeps for such bytes, so its refusal is the one shown.
      return call("save_downloaded_file", { filename, bytes: new Uint8Array(buffer) });
    }).then((path) => {
      console.info(savedLine, path);
      if (!path) return;
      const text = String(path);
      const displayName = text.slice(text.lastIndexOf("/") + 1) || filename;
      showToast(`Saved to ${displayName}`, "info", fileActions(path), 8000);
    }, fail);
  }

  function handlePossibleDownload(method, url, response) {
    if (method !== "GET" || !response) return;
    const match = DOWNLOAD_URL_REGEX.exec(url == null ? "" : String(url));
    if (!match || !succeeded(response.status)) return;
    const uuid = match[1];
    if (saveInPlaceIfLocal(uuid)) return;
    // Cloned now, before the editor receives the response and reads the body itself.
    const copy = response.clone();
    const disposition = response.headers.get("content-disposition") || "";
    const type = response.headers.get("content-type") || "";
    localFileKnown.then(() => {
      if (saveInPlaceIfLocal(uuid)) return;
      console.info("[quillbox] /download response", uuid, disposition, type);
      const filename = downloadName(uuid, disposition, type);
      console.info("[quillbox] save_downloaded_file ->", filename);
      const body = new Promise((resolve) => resolve(copy.arrayBuffer()));
      sendDownload(body, filename, "[quillbox] saved to", "[quillbox] save_downloaded_file failed");
    });
  }

  function deliverDownloadBytes(bytes, filename) {
    sendDownload(bytes, filename, "[quillbox] saved (xhr) to", "[quillbox] save_downloaded_file (xhr) failed");
  }

  function readBlob(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(blob);
    });
  }

  function handleXhrDownload(request) {
    const match = DOWNLOAD_URL_REGEX.exec(request.__quillboxUrl || "");
    if (!match) return;
    const uuid = match[1];
    if (saveInPlaceIfLocal(uuid)) return;
    // Read now: the editor may use the request object again before the shell answers.
    const disposition = request.getResponseHeader("content-disposition") || "";
    const type = request.getResponseHeader("content-type") || "";
    const response = request.response;
    localFileKnown.then(() => {
      if (!saveInPlaceIfLocal(uuid)) deliverXhrDownload(uuid, disposition, type, response);
    });
  }

  function deliverXhrDownload(uuid, disposition, type, response) {
    console.info("[quillbox] /download xhr response", uuid, disposition, type);
    const filename = downloadName(uuid, disposition, type);
    if (Object.prototype.toString.call(response) === "[object ArrayBuffer]") {
      deliverDownloadBytes(response, filename);
    } else if (typeof Blob === "function" && response instanceof Blob) {
      deliverDownloadBytes(readBlob(response), filename);
    } else {
      console.warn("[quillbox] xhr response not binary, skipping download mirror");
    }
  }

  function succeeded(status) {
    return status >= 200 && status <= 299;
  }

  // Whatever goes wrong in the script's own handling must never reach the editor.
  function guarded(run) {
    try {
      run();
    } catch (_) {
      // swallowed on purpose
    }
  }

  function wrapFetch() {
    const pageFetch = window.fetch;
    if (typeof pageFetch !== "function") return;
    function patchedFetch(input, init) {
      let url = "";
      let method = "GET";
      guarded(() => {
        if (typeof input === "string") url = input;
        else if (input && typeof input.url === "string") url = input.url;
        else if (input && typeof input.href === "string") url = input.href;
        method = String((init && init.method) || (input && typeof input === "object" && input.method) || "GET")
            .toUpperCase();
      });
      return pageFetch.apply(this, arguments).then((response) => {
        guarded(() => handlePossibleSave(method, url, !!response && succeeded(response.status)));
        guarded(() => handlePossibleDownload(method, url, response));
        return response;
      });
    }
    window.fetch = patchedFetch;
  }

  function wrapXhr() {
    const Xhr = window.XMLHttpRequest;
    if (typeof Xhr !== "function" || !Xhr.prototype) return;
    const pageOpen = Xhr.prototype.open;
    const pageSend = Xhr.prototype.send;
    // One load listener per request object, however often the editor reuses it.
    const watched = new WeakSet();

    Xhr.prototype.open = function (method, url) {
      const upper = method == null ? "GET" : String(method).toUpperCase();
      const address = url == null ? "" : String(url);
      this.__quillboxMethod = upper;
      this.__quillboxUrl = address;
      // A reused request must not keep the mark of its previous address.
      if (upper === "GET" && DOWNLOAD_URL_REGEX.test(address)) this.__quillboxIsDownload = true;
      else delete this.__quillboxIsDownload;
      return pageOpen.apply(this, arguments);
    };

    Xhr.prototype.send = function () {
      const request = this;
      if (request.__quillboxIsDownload === true && request.responseType === "") {
        try {
          request.responseType = "arraybuffer";
        } catch (_) {
          // The editor then gets its response as it asked; the download is skipped.
        }
      }
      if (!watched.has(request)) {
        watched.add(request);
        request.addEventListener("load", () => {
          const ok = succeeded(request.status);
          guarded(() => handlePossibleSave(request.__quillboxMethod, request.__quillboxUrl, ok));
          if (!ok || request.__quillboxIsDownload !== true) return;
          try {
            handleXhrDownload(request);
          } catch (error) {
            console.warn("[quillbox] xhr download handling failed", error);
          }
        });
      }
      return pageSend.apply(this, arguments);
    };
  }

  onBody(installBackButton);
  setInterval(installBackButton, 2000);
  localFileUuid = null;
  resolveLocalFile();
  wrapFetch();
  wrapXhr();
})();
