// Process control: window.__SHELL__.process.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || typeof shell.__extend__ !== "function") return;
  shell.__extend__("process", (call) => ({
    exit: (code) => call("process.exit", { code: code === undefined ? 0 : code }),
    relaunch: () => call("process.restart"),
  }));
})();
