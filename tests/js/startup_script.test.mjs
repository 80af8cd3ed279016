import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import vm from 'node:vm';
import { printNativeScript } from './native_scripts.mjs';

const injectPath = new URL('../../web/inject/inject.js', import.meta.url);
const injectText = existsSync(injectPath) ? readFileSync(injectPath, 'utf8') : '';

// The start-up script for the two origins, split into the native prefix and the injected
// script, which must follow it unchanged.
function startupScript(editor, base) {
  const script = printNativeScript([], { QUILLBOX_EDITOR_URL: editor, QUILLBOX_BASE_URL: base });
  assert.ok(script.endsWith(injectText), 'the injected script follows whole');
  return script.slice(0, script.length - injectText.length);
}

function globalsAfter(prefix) {
  const window = {};
  vm.runInNewContext(prefix, { window });
  return window;
}

test('the start-up script sets the three globals before the injected script', () => {
  const prefix = startupScript('https://editor.example', 'http://127.0.0.1:8080/base');
  assert.equal(prefix.split('\n').length, 4, 'three lines, each ending with a line feed');
  assert.deepEqual(globalsAfter(prefix), {
    __quillboxIsDev: false,
    __quillboxEditorOrigin: 'https://editor.example',
    __quillboxBaseOrigin: 'http://127.0.0.1:8080/base',
  });
});

test('origins holding quotes, backslashes, a tab and a line feed reach the page in their normal form', () => {
  // Read as a browser reads an address: tabs and line feeds dropped, a backslash is a "/"
  // (and a trailing one goes); the quotes stay, and must not end the literal.
  const window = globalsAfter(startupScript('https://editor.example/a"b\\c\td\ne', 'https://site.example/x\'y"z\\'));
  assert.equal(window.__quillboxIsDev, false);
  assert.equal(window.__quillboxEditorOrigin, 'https://editor.example/a"b/cde');
  assert.equal(window.__quillboxBaseOrigin, 'https://site.example/x\'y"z');
});

test('origins with capitals and the default port reach the page as the browser writes them', () => {
  const window = globalsAfter(startupScript('HTTPS://Editor.Example:443/', 'HTTP://127.0.0.5:80'));
  assert.equal(window.__quillboxEditorOrigin, 'https://editor.example');
  assert.equal(window.__quillboxBaseOrigin, 'http://127.0.0.5');
});

test('a rejected origin falls back to the built-in one', () => {
  const window = globalsAfter(startupScript('ftp://editor.example', 'not a url'));
  assert.match(window.__quillboxEditorOrigin, /^https:\/\/[^/]+$/);
  assert.match(window.__quillboxBaseOrigin, /^https:\/\/[^/]+$/);
});

test('string literals evaluate to the text they were made from', () => {
  const texts = [
    '', 'plain', '"', '\\', '\\"', '\t\r\n', '\u0001\u001f\u007f', '\u0085', 'a\u2028b\u2029c', '\u00a0\u200b\ufeff',
    'caf\u00e9 \u2603 \u{1f4a9}', '${x}`y`', '</script><!--', "'",
  ];
  for (const text of texts) {
    const literal = printNativeScript(['--literal', text]);
    assert.ok(literal.startsWith('"') && literal.endsWith('"'), literal);
    assert.ok(!/[\u0000-\u001f\u2028\u2029]/.test(literal), `no raw control or separator in ${JSON.stringify(literal)}`);
    assert.equal(vm.runInNewContext(`'use strict'; ${literal}`), text);
  }
});
