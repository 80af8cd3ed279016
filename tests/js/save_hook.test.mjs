import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { printNativeScript } from './native_scripts.mjs';

const saveHook = printNativeScript(['--save-hook']);

// Runs the save-hook script on a page and answers the ids of the elements it clicked.
function clickedOn(body) {
  const dom = new JSDOM(`<!doctype html><html><body>${body}</body></html>`, { runScripts: 'outside-only' });
  const clicked = [];
  dom.window.document.addEventListener('click', (e) => clicked.push(e.target.id || e.target.tagName), true);
  const result = dom.window.eval(saveHook);
  assert.equal(result, undefined, 'the script answers nothing');
  return clicked;
}

test('the script is one invoked arrow function between line feeds', () => {
  assert.ok(saveHook.startsWith('\n(() => {'));
  assert.ok(saveHook.endsWith('})()\n'));
});

test('a button whose text is Save changes is clicked', () => {
  assert.deepEqual(clickedOn('<button id="open">Open</button><button id="s">Save changes</button>'), ['s']);
});

test('an element marked data-action=save wins over an earlier Save button', () => {
  assert.deepEqual(clickedOn('<button id="b">Save</button><div id="hook" data-action="save"></div>'), ['hook']);
});

test('the four hook selectors match in document order', () => {
  const cases = [
    ['<span id="t" data-test="save"></span><button id="n" name="save"></button>', ['t']],
    ['<button id="n" name="save"></button><span id="t" data-test="save"></span>', ['n']],
    ['<button id="save"></button><div data-action="save" id="later"></div>', ['save']],
    ['<div id="save">Save</div><button id="b">Save</button>', ['b']],   // only a button#save is a hook
    ['<a name="save" id="a">x</a><button id="b">Save</button>', ['b']], // only a button[name=save]
    ['<span data-action="Save" id="x"></span>', []],                    // attribute values are exact
  ];
  for (const [body, expected] of cases) assert.deepEqual(clickedOn(body), expected, body);
});

test('without a hook the first button or role=button labelled save, any case, is clicked', () => {
  const cases = [
    ['<div role="button" id="r">SAVE AS</div><button id="b">Save</button>', ['r']],
    ['<button id="a">Open</button><span role="button" id="r">Autosave off</span>', ['r']],
    ['<a href="#" id="a">Save</a>', []],                                 // a link is not a button
    ['<div role="link" id="l">Save</div>', []],
    ['<button id="b"><span>Save</span> now</button>', ['b']],            // text of descendants counts
  ];
  for (const [body, expected] of cases) assert.deepEqual(clickedOn(body), expected, body);
});

test('with no match nothing is clicked', () => {
  assert.deepEqual(clickedOn('<button id="o">Open</button><p>Save your work</p>'), []);
  assert.deepEqual(clickedOn(''), []);
});

test('aria-label counts only for a button without text', () => {
  assert.deepEqual(clickedOn('<button id="d" aria-label="Save">Download</button>'), []);
  assert.deepEqual(clickedOn('<button id="e" aria-label="Save"></button>'), ['e']);
  assert.deepEqual(clickedOn('<button id="d" aria-label="Save">Download</button><button id="e" aria-label="save"></button>'), ['e']);
});
