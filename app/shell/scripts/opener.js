// The opener for pages: window.__SHELL__.opener, and links that would open a new window
// handed to the system's default handler instead. Where the shell refuses the opener, such
// a click does nothing.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || typeof shell.__extend__ !== "function") return;
  shell.__extend__("opener", (call) => ({
    openUrl: (url, openWith) => call("opener.open_url", { url: String(url), with: openWith === undefined ? null : openWith }),
    openPath: (path, openWith) => call("opener.open_path", { path, with: openWith === undefined ? null : openWith }),
    revealItemInDir: (path) => call("opener.reveal_item", Array.isArray(path) ? { paths: path } : { path }),
  }));
  const opener = shell.opener;
  const SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  // The address a click should hand to the system, or null when the click is the page's.
  function externalTarget(e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return null;
    const start = e.target;
    const link = start && typeof start.closest === "function" ? start.closest("a[href], area[href]") : null;
    if (!link) return null;
    const newWindow = String(link.target).toLowerCase() === "_blank" || e.ctrlKey || e.shiftKey;
    if (!newWindow) return null;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return null;
    }
    return SCHEMES.includes(url.protocol) ? url.href : null;
  }

  // Bubble phase on the window: the page's own handlers have had their turn.
  window.addEventListener("click", (e) => {
    const url = externalTarget(e);
    if (url === null) return;
    e.preventDefault();
    opener.openUrl(url).catch(() => {});
  });
})();
