"use strict";

(() => {
  const shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== "function") return;
  const invoke = shell.core.invoke;

  const BANNER_DISMISSED_KEY = "quillbox.defaultReaderBannerDismissed";

  const DEFAULT_READER_STEPS = {
    macos: "In Finder, right-click any PDF → Get Info → Open with → Quillbox → Change All…",
    windows: "Settings → Apps → Default apps → search for .pdf → choose Quillbox.",
    linux: "In your file manager, right-click a PDF → Properties → Open With → Quillbox.",
  };

  const ADD_FOLDER_MESSAGES = {
    added: "Folder added.",
    "already-present": "That folder is already in your list.",
  };

  // The row icons are drawn by a class (welcome.css), so no row parses an image of its own.
  const CLOUD_ICON = "file-icon-cloud";
  const FILE_ICON = "file-icon-pdf";

  // Rows are made a chunk at a time as they near the view: a folder of tens of thousands of
  // PDFs would otherwise be built, laid out and held in memory before the first paint. A chunk
  // not yet made is a placeholder of its rows' height, so the scroll bar and what follows the
  // list sit where they will.
  const CHUNK_ROWS = 50;
  // A row's height and the gap below it, used until one has been measured.
  const ROW_PITCH_PX = 65;

  const SIZE_UNITS = ["B", "KB", "MB", "GB"];

  const byId = (id) => document.getElementById(id);
  const errorBox = byId("error");
  const cloudList = byId("cloud-list");
  const cloudEmpty = byId("cloud-empty");
  const foldersSection = byId("folders");
  const banner = byId("default-reader-banner");
  const bannerSteps = byId("banner-steps");

  // Lookups by a name that came from outside must not reach Object.prototype.
  const entry = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

  const asText = (value) => (value === undefined || value === null ? "" : String(value));

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function toast(text) {
    if (typeof window.__quillboxToast === "function") window.__quillboxToast(text);
  }

  function showError(error) {
    const message = error && typeof error.message === "string" && error.message !== "" ? error.message : String(error);
    errorBox.textContent = message;
    errorBox.hidden = false;
  }

  function clearError() {
    errorBox.textContent = "";
    errorBox.hidden = true;
  }

  function formatSize(value) {
    let amount = Number(value);
    if (!Number.isFinite(amount) || amount <= 0) return "";
    let unit = 0;
    while (amount >= 1024 && unit < SIZE_UNITS.length - 1) {
      amount /= 1024;
      unit += 1;
    }
    const number = unit > 0 && amount < 10 ? (Math.round(amount * 10) / 10).toFixed(1) : String(Math.round(amount));
    return `${number} ${SIZE_UNITS[unit]}`;
  }

  function formatDate(value) {
    if (value === undefined || value === null || value === "") return "";
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return "";
    return date.toLocaleDateString();
  }

  function meta(parts) {
    return parts.filter((part) => typeof part === "string" && part !== "").join(" · ");
  }

  // One row of either list. `run` starts the row's command; the button stays disabled once
  // it succeeds, because the command has already sent the window to the editor.
  function fileRow({ icon, name, details, badge, action, run }) {
    const row = element("li", "file-row");
    row.append(element("span", `file-icon ${icon}`));
    const main = element("div", "file-main");
    main.append(element("div", "file-name", name));
    if (details) main.append(element("div", "file-meta", details));
    row.append(main);
    if (badge) row.append(element("span", "badge", badge));
    const button = element("button", "ghost", action);
    button.type = "button";
    button.addEventListener("click", async () => {
      clearError();
      button.disabled = true;
      try {
        await run();
      } catch (error) {
        showError(error);
        button.disabled = false;
      }
    });
    row.append(button);
    return row;
  }

  // Makes the chunk whose placeholder came near the view; without an observer, every row is
  // made at once.
  const chunkObserver =
    typeof window.IntersectionObserver === "function"
      ? new window.IntersectionObserver(makeNearChunks, { rootMargin: "100% 0px" })
      : null;
  const pendingChunks = new Map();

  function makeNearChunks(entries) {
    for (const { target, isIntersecting } of entries) {
      const rows = pendingChunks.get(target);
      if (!isIntersecting || !rows) continue;
      forgetChunk(target);
      target.replaceWith(rows());
    }
  }

  function forgetChunk(placeholder) {
    chunkObserver.unobserve(placeholder);
    pendingChunks.delete(placeholder);
  }

  // Before a region is drawn again, so that its old placeholders are no longer watched.
  function forgetChunks(region) {
    for (const placeholder of region.querySelectorAll(".file-rest")) forgetChunk(placeholder);
  }

  function rowPitch(row) {
    const height = row.getBoundingClientRect().height;
    if (!(height > 0)) return ROW_PITCH_PX;
    return height + (parseFloat(window.getComputedStyle(row).marginBottom) || 0);
  }

  // Appends a row made by `makeRow` for each item: the first chunk at once, the others as
  // their placeholders near the view.
  function fillList(list, items, makeRow) {
    const chunkOf = (from, to) => {
      const chunk = document.createDocumentFragment();
      for (let i = from; i < to; i += 1) chunk.append(makeRow(items[i]));
      return chunk;
    };
    if (!chunkObserver || items.length <= CHUNK_ROWS) {
      list.append(chunkOf(0, items.length));
      return;
    }
    list.append(chunkOf(0, CHUNK_ROWS));
    const pitch = rowPitch(list.firstElementChild);
    for (let from = CHUNK_ROWS; from < items.length; from += CHUNK_ROWS) {
      const to = Math.min(from + CHUNK_ROWS, items.length);
      const placeholder = element("li", "file-rest");
      placeholder.setAttribute("aria-hidden", "true");
      placeholder.style.height = `${(to - from) * pitch}px`;
      pendingChunks.set(placeholder, () => chunkOf(from, to));
      chunkObserver.observe(placeholder);
      list.append(placeholder);
    }
  }

  function documentName(doc) {
    for (const candidate of [doc.name_with_extension, doc.name]) {
      if (typeof candidate === "string" && candidate !== "") return candidate;
    }
    return "Untitled";
  }

  function renderCloud(documents, cloudError) {
    forgetChunks(cloudList);
    cloudList.replaceChildren();
    if (typeof cloudError === "string" && cloudError !== "") {
      cloudEmpty.textContent = cloudError;
      cloudEmpty.hidden = false;
      return;
    }
    if (documents.length === 0) {
      cloudEmpty.textContent = "No files yet. Open a PDF to get started.";
      cloudEmpty.hidden = false;
      return;
    }
    cloudEmpty.hidden = true;
    fillList(cloudList, documents, (item) => {
      // Each entry is whatever the service sent; only objects carry the members read here.
      const doc = item !== null && typeof item === "object" ? item : {};
      return fileRow({
        icon: CLOUD_ICON,
        name: documentName(doc),
        details: meta([formatSize(doc.size), formatDate(doc.created_at)]),
        action: "Open",
        run: () => invoke("open_cloud_document", { uuid: doc.uuid }),
      });
    });
  }

  function renderFolders(folders) {
    forgetChunks(foldersSection);
    foldersSection.replaceChildren();
    for (const folder of folders) {
      const heading = element("h3", "folder-heading");
      heading.append(element("span", "", asText(folder.name)), element("span", "folder-path", asText(folder.path)));
      const remove = element("button", "link", "Remove");
      remove.type = "button";
      remove.addEventListener("click", async () => {
        clearError();
        try {
          await invoke("remove_local_folder", { path: folder.path });
        } catch (error) {
          showError(error);
          return;
        }
        await load();
      });
      heading.append(remove);
      foldersSection.append(heading);

      const files = Array.isArray(folder.files) ? folder.files : [];
      if (folder.missing === true) {
        foldersSection.append(element("p", "empty", "This folder is no longer available."));
        continue;
      }
      if (files.length === 0) {
        foldersSection.append(element("p", "empty", "No PDFs in this folder."));
        continue;
      }
      const list = element("ul", "file-list");
      // In the section before it is filled, so that the first row can be measured.
      foldersSection.append(list);
      fillList(list, files, (file) =>
        fileRow({
          icon: FILE_ICON,
          name: asText(file.name),
          details: formatSize(file.size),
          badge: "Local",
          action: "Upload",
          run: () => invoke("upload_local_file", { path: file.path }),
        }),
      );
    }
  }

  // The lists are marked busy while a load is in flight, from before its call to after its
  // render, so the page says at once that they are coming (the sheet draws a spinner in a
  // list with nothing to show yet). Loads can overlap: busy until the last has answered.
  let loadsInFlight = 0;

  function markBusy(change) {
    loadsInFlight += change;
    for (const region of [cloudList, foldersSection]) {
      if (loadsInFlight > 0) region.setAttribute("aria-busy", "true");
      else region.removeAttribute("aria-busy");
    }
  }

  async function load() {
    markBusy(1);
    try {
      let library;
      try {
        library = await invoke("load_library");
      } catch (error) {
        showError(error);
        return;
      }
      const { cloud, cloudError, folders } = library ?? {};
      renderCloud(Array.isArray(cloud) ? cloud : [], cloudError);
      renderFolders(Array.isArray(folders) ? folders : []);
    } finally {
      markBusy(-1);
    }
  }

  async function setUpBanner() {
    let dismissed = false;
    try {
      dismissed = window.localStorage.getItem(BANNER_DISMISSED_KEY) === "1";
    } catch {
      dismissed = false;
    }
    if (dismissed) return;
    let platform;
    try {
      platform = await invoke("platform_name");
    } catch {
      platform = "linux";
    }
    bannerSteps.textContent = entry(DEFAULT_READER_STEPS, platform) ?? DEFAULT_READER_STEPS.linux;
    banner.hidden = false;
  }

  byId("add-folder-btn").addEventListener("click", async () => {
    clearError();
    let outcome;
    try {
      outcome = await invoke("add_local_folder");
    } catch (error) {
      showError(error);
      return;
    }
    await load();
    const message = entry(ADD_FOLDER_MESSAGES, outcome);
    if (message) toast(message);
  });

  byId("open-btn").addEventListener("click", () => {
    clearError();
    invoke("open_pdf_dialog").catch(showError);
  });

  byId("signout").addEventListener("click", () => {
    clearError();
    invoke("sign_out").catch(showError);
  });

  byId("banner-dismiss").addEventListener("click", () => {
    banner.hidden = true;
    try {
      window.localStorage.setItem(BANNER_DISMISSED_KEY, "1");
    } catch {
      // Not remembered: the banner comes back on the next visit.
    }
  });

  setUpBanner();
  load();
})();
