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

  const ICON_ATTRIBUTES =
    'class="file-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round"';
  const CLOUD_ICON = `<svg ${ICON_ATTRIBUTES}><path d="M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z"/></svg>`;
  const FILE_ICON =
    `<svg ${ICON_ATTRIBUTES}><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/>` +
    '<polyline points="14 2 14 8 20 8"/></svg>';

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
    row.insertAdjacentHTML("beforeend", icon);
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

  function documentName(doc) {
    for (const candidate of [doc.name_with_extension, doc.name]) {
      if (typeof candidate === "string" && candidate !== "") return candidate;
    }
    return "Untitled";
  }

  function renderCloud(documents, cloudError) {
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
    for (const item of documents) {
      // Each entry is whatever the service sent; only objects carry the members read here.
      const doc = item !== null && typeof item === "object" ? item : {};
      cloudList.append(
        fileRow({
          icon: CLOUD_ICON,
          name: documentName(doc),
          details: meta([formatSize(doc.size), formatDate(doc.created_at)]),
          action: "Open",
          run: () => invoke("open_cloud_document", { uuid: doc.uuid }),
        }),
      );
    }
  }

  function renderFolders(folders) {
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
      for (const file of files) {
        list.append(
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
      foldersSection.append(list);
    }
  }

  async function load() {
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
