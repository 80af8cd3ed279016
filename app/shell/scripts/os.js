// Operating-system information: window.__SHELL__.os.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || typeof shell.__extend__ !== "function") return;
  shell.__extend__("os", (call) => ({
    arch: () => call("os.arch"),
    exeExtension: () => call("os.exe_extension"),
    family: () => call("os.family"),
    locale: () => call("os.locale"),
    type: () => call("os.type"),
    platform: () => call("os.platform"),
    version: () => call("os.version"),
  }));
})();
