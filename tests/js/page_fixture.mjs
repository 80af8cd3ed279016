// Opens one of the embedded pages in jsdom with a fake window.__SHELL__ that records every
// command and answers through `answer`, then runs the page's own script.
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

const PAGES = new URL("../../web/pages/", import.meta.url);

export const pageText = (file) => readFileSync(new URL(file, PAGES), "utf8");

// answer(cmd, args) -> value, Promise, or throws (a throw becomes the command's rejection).
// `before(window)` runs after the shell is in place and before the page script.
export function openPage(name, { answer = () => null, url, shell = true, before } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (e) => errors.push(e));
  const dom = new JSDOM(pageText(`${name}.html`), {
    url: url ?? `app://localhost/${name}.html`,
    runScripts: "outside-only",
    virtualConsole,
  });
  const { window } = dom;
  const calls = [];
  if (shell) {
    window.__SHELL__ = {
      core: {
        invoke(cmd, args) {
          // Arguments cross to native code as JSON, which is also what the test compares.
          calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
          return new window.Promise((resolve, reject) => {
            try {
              resolve(answer(cmd, args));
            } catch (reason) {
              reject(reason);
            }
          });
        },
      },
      event: { listen: () => new window.Promise(() => {}) },
    };
  }
  if (before) before(window);
  window.eval(pageText(`${name}.js`));
  const document = window.document;
  return { dom, window, document, calls, errors, $: (id) => document.getElementById(id) };
}

// A command answer the test settles by hand, to look at the page while a call is in flight.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets queued promise reactions run.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// What a person sees of an element: hidden by itself or by an ancestor counts as not shown.
export function shown(node) {
  for (let at = node; at; at = at.parentElement) if (at.hidden) return false;
  return true;
}
