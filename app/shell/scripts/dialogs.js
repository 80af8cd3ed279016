// Native dialogs for pages: window.__SHELL__.dialog, and the page's alert shown as the
// native message box. Where the shell refuses the message box, an alert shows nothing.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || typeof shell.__extend__ !== "function") return;
  const options = (value) => (value && typeof value === "object" ? value : {});
  shell.__extend__("dialog", (call) => ({
    message(message, opts) {
      const extra = typeof opts === "string" ? { title: opts } : options(opts);
      return call("dialog.message", Object.assign({}, extra, { message: String(message) }));
    },
    open: (opts) => call("dialog.open", Object.assign({}, options(opts))),
    save: (opts) => call("dialog.save", Object.assign({}, options(opts))),
  }));
  const dialog = shell.dialog;
  window.alert = function alert(message) {
    // As with the page's own alert, no argument and undefined both show an empty text.
    dialog.message(message === undefined ? "" : String(message)).catch(() => {});
  };
})();
