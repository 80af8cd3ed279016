// Page file-system access: window.__SHELL__.fs. The shell bounds every path by the
// service's scope.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || typeof shell.__extend__ !== "function") return;
  shell.__extend__("fs", (call) => ({
    exists: (path) => call("fs.exists", { path }),
    mkdir: (path, opts) => call("fs.mkdir", Object.assign({}, opts, { path })),
    readDir: (path) => call("fs.read_dir", { path }),
    readFile: (path) => call("fs.read_file", { path }).then((bytes) => Uint8Array.from(bytes)),
    readTextFile: (path) => call("fs.read_text_file", { path }),
    async readTextFileLines(path) {
      const rid = await call("fs.read_text_file_lines", { path });
      return {
        [Symbol.asyncIterator]() {
          return {
            async next() {
              const [line, done] = await call("fs.read_text_file_lines_next", { rid });
              return done ? { done: true, value: undefined } : { done: false, value: line };
            },
          };
        },
      };
    },
  }));
})();
