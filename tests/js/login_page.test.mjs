import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, deferred, settle, shown } from "./page_fixture.mjs";

const ROWS = { email: "email-field", recipient: "code-recipient", code: "code-field", password: "password-field" };
const CONTROLS = ["submit", "email", "code", "password", "toggle-mode", "change-email"];

function openLogin(options) {
  const page = openPage("login", options);
  const { window, $ } = page;
  page.type = (id, value) => {
    $(id).value = value;
    $(id).dispatchEvent(new window.Event("input", { bubbles: true }));
  };
  page.submit = async () => {
    $("submit").click();
    await settle();
  };
  page.view = () => ({
    subtitle: $("subtitle").textContent,
    submit: $("submit").querySelector(".label").textContent,
    toggle: $("toggle-mode").textContent,
    rows: Object.keys(ROWS).filter((row) => shown($(ROWS[row]))),
    forgot: shown($("forgot-link")) && shown($("links-dot")),
    focus: window.document.activeElement.id,
  });
  page.message = () => ({
    error: shown($("error")) ? $("error").textContent : null,
    notice: shown($("notice")) ? $("notice").textContent : null,
  });
  page.busy = () => ({
    loading: $("submit").classList.contains("loading"),
    disabled: CONTROLS.filter((id) => $(id).disabled),
  });
  return page;
}

// Walks to "enter-code" through a successful send_magic_code for the given address.
async function atEnterCode(email = "ada@example.com", answer = () => null) {
  const page = openLogin({ answer });
  page.type("email", `  ${email} `);
  await page.submit();
  return page;
}

test("each step shows its own rows, texts, links and focus", async () => {
  const page = await atEnterCode();
  const enterCode = page.view();
  page.$("toggle-mode").click();
  const passwordWithEmail = page.view();
  page.$("email").value = "  ";
  page.$("toggle-mode").click();
  const requestCode = page.view();
  page.$("toggle-mode").click();
  const passwordWithoutEmail = page.view();

  assert.deepEqual(requestCode, {
    subtitle: "We'll email you a 6-digit code. No password needed.",
    submit: "Email me a code",
    toggle: "Sign in with a password",
    rows: ["email"],
    forgot: false,
    focus: "email",
  });
  assert.deepEqual(enterCode, {
    subtitle: "Enter the code we just sent you.",
    submit: "Sign in",
    toggle: "Sign in with a password",
    rows: ["recipient", "code"],
    forgot: false,
    focus: "code",
  });
  assert.deepEqual(passwordWithEmail, {
    subtitle: "Enter your email and password.",
    submit: "Sign in",
    toggle: "Email me a code instead",
    rows: ["email", "password"],
    forgot: true,
    focus: "password",
  });
  assert.equal(passwordWithoutEmail.focus, "email", "a blank address keeps the focus on the e-mail input");
});

test("the page opens on the request-code step", () => {
  const { view, document } = openLogin();
  assert.equal(document.title, "Sign in to Quillbox");
  assert.deepEqual(view().rows, ["email"]);
  assert.equal(view().focus, "email");
});

test("sending a code moves to enter-code with the trimmed address and a notice", async () => {
  const page = await atEnterCode("ada@example.com");
  assert.deepEqual(page.calls, [{ cmd: "send_magic_code", args: { email: "ada@example.com" } }]);
  assert.equal(page.$("code-email").textContent, "ada@example.com");
  assert.deepEqual(page.message(), { error: null, notice: "Code sent to ada@example.com. It expires in an hour." });
  assert.deepEqual(page.busy(), { loading: false, disabled: [] });
  assert.equal(page.view().rows.join(), "recipient,code");
});

test("the address is shown as text, never as mark-up", async () => {
  const hostile = '<img src=x onerror="window.pwned=1">@example.com';
  const page = await atEnterCode(hostile);
  assert.equal(page.$("code-email").textContent, hostile);
  assert.equal(page.document.querySelector("img:not(.logo)"), null);
  assert.equal(page.message().notice, `Code sent to ${hostile}. It expires in an hour.`);
  assert.equal(page.window.pwned, undefined);
});

test("the code is verified for the address it was sent to, not the e-mail input's new value", async () => {
  const page = await atEnterCode("ada@example.com", (cmd) => (cmd === "verify_magic_code" ? { ok: true } : null));
  page.$("email").value = "someone-else@example.com";
  page.type("code", "123456");
  await page.submit();
  assert.deepEqual(page.calls.at(-1), { cmd: "verify_magic_code", args: { email: "ada@example.com", code: "123456" } });
});

test("the code input keeps only the first six digits", () => {
  const page = openLogin();
  const cases = [
    ["123456", "123456"],
    ["12-34 56", "123456"],
    ["a1b2c3", "123"],
    ["1234567", "123456"],
    ["  98 76 54 3 2 1", "987654"],
    ["abc", ""],
    ["١٢٣", ""], // digits of other scripts are not decimal digits here
  ];
  for (const [typed, kept] of cases) {
    page.type("code", typed);
    assert.equal(page.$("code").value, kept, JSON.stringify(typed));
  }
});

test("an unchanged code is not written back, so the caret stays where it was", () => {
  const page = openLogin();
  const code = page.$("code");
  code.value = "1234";
  code.setSelectionRange(1, 1);
  code.dispatchEvent(new page.window.Event("input"));
  assert.equal(code.selectionStart, 1);
});

test("each check of the page shows its text, sends nothing and leaves the form usable", async () => {
  const cases = [
    { name: "blank address", step: "request-code", email: "   ", expected: "Please enter your email address." },
    { name: "empty address in password step", step: "password", email: "", password: "pw", expected: "Please enter your email address." },
    { name: "empty password", step: "password", email: "ada@example.com", password: "", expected: "Please enter your password." },
    { name: "five digits", step: "enter-code", code: "12345", expected: "Enter the 6-digit code from your email." },
    { name: "no code", step: "enter-code", code: "", expected: "Enter the 6-digit code from your email." },
  ];
  for (const c of cases) {
    const page = c.step === "enter-code" ? await atEnterCode() : openLogin();
    if (c.step === "password") page.$("toggle-mode").click();
    if (c.email !== undefined) page.$("email").value = c.email;
    if (c.password !== undefined) page.$("password").value = c.password;
    if (c.code !== undefined) page.type("code", c.code);
    const before = page.calls.length;
    await page.submit();
    assert.equal(page.calls.length, before, `${c.name}: nothing sent`);
    assert.deepEqual(page.message(), { error: c.expected, notice: null }, c.name);
    assert.deepEqual(page.busy(), { loading: false, disabled: [] }, c.name);
    assert.equal(page.view().submit, c.step === "request-code" ? "Email me a code" : "Sign in", `${c.name}: same step`);
  }
});

test("the password is sent exactly as typed", async () => {
  const page = openLogin({ answer: () => ({ ok: true }) });
  page.$("toggle-mode").click();
  page.$("email").value = " ada@example.com ";
  page.$("password").value = " secret ";
  await page.submit();
  assert.deepEqual(page.calls, [{ cmd: "login", args: { email: "ada@example.com", password: " secret " } }]);
});

test("a refused sign-in shows its message or the page's own text and frees the form", async () => {
  const cases = [
    [{ ok: false, message: "Invalid credentials." }, "Invalid credentials."],
    [{ ok: false, message: "" }, "Sign-in failed. Please try again."],
    [{ ok: false }, "Sign-in failed. Please try again."],
    [{ ok: "true", message: "" }, "Sign-in failed. Please try again."],
    [null, "Sign-in failed. Please try again."],
    [{ ok: false, message: "<b>bold</b>" }, "<b>bold</b>"],
  ];
  for (const [result, expected] of cases) {
    const page = openLogin({ answer: () => result });
    page.$("toggle-mode").click();
    page.$("email").value = "ada@example.com";
    page.$("password").value = "pw";
    await page.submit();
    assert.deepEqual(page.message(), { error: expected, notice: null }, JSON.stringify(result));
    assert.equal(page.$("error").children.length, 0);
    assert.deepEqual(page.busy(), { loading: false, disabled: [] }, JSON.stringify(result));
    assert.equal(page.$("password").value, "pw", "inputs keep their values");
  }
});

test("a successful sign-in leaves the form busy until the window moves on", async () => {
  for (const [cmd, reach] of [
    ["login", async (page) => { page.$("toggle-mode").click(); page.$("password").value = "pw"; }],
    ["verify_magic_code", async (page) => { page.type("code", "654321"); }],
  ]) {
    const page = await atEnterCode("ada@example.com", (c) => (c === cmd ? { ok: true, message: "ignored", isSubscribed: true } : null));
    await reach(page);
    await page.submit();
    assert.equal(page.calls.at(-1).cmd, cmd);
    assert.deepEqual(page.busy(), { loading: true, disabled: CONTROLS }, cmd);
    assert.equal(page.message().error, null, cmd);
  }
});

test("a rejected command keeps the step and shows the native text", async () => {
  const cases = [
    ["send_magic_code", "Too many attempts. Please wait a minute and try again.", "Too many attempts. Please wait a minute and try again."],
    ["send_magic_code", new Error("Network error: connection refused"), "Network error: connection refused"],
    ["verify_magic_code", "That code is invalid or has expired.", "That code is invalid or has expired."],
    ["login", "Sign-in failed (HTTP 500).", "Sign-in failed (HTTP 500)."],
  ];
  for (const [failing, reason, expected] of cases) {
    const answer = (cmd) => {
      if (cmd === failing) throw reason;
      return null;
    };
    const page = failing === "send_magic_code" ? openLogin({ answer }) : await atEnterCode("ada@example.com", answer);
    if (failing === "send_magic_code") page.$("email").value = "ada@example.com";
    if (failing === "verify_magic_code") page.type("code", "111111");
    if (failing === "login") {
      page.$("toggle-mode").click();
      page.$("password").value = "pw";
    }
    const stepBefore = page.view();
    await page.submit();
    assert.equal(page.calls.at(-1).cmd, failing);
    assert.deepEqual(page.message(), { error: expected, notice: null }, failing);
    assert.deepEqual(page.busy(), { loading: false, disabled: [] }, failing);
    assert.deepEqual({ ...page.view(), focus: null }, { ...stepBefore, focus: null }, `${failing}: same step`);
  }
});

test("while a call is in flight the form is busy and the links still open the browser", async () => {
  const pending = deferred();
  const page = openLogin({
    answer: (cmd) => (cmd === "login" ? pending.promise : null),
    before: (window) => { window.__quillboxBaseOrigin = "http://127.0.0.1:8123"; },
  });
  page.$("toggle-mode").click();
  page.$("email").value = "ada@example.com";
  page.$("password").value = "pw";
  await page.submit();
  assert.deepEqual(page.busy(), { loading: true, disabled: CONTROLS });

  const [forgot, signUp] = page.document.querySelectorAll(".links a");
  for (const link of [forgot, signUp]) {
    const event = new page.window.MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
  }
  assert.deepEqual(page.calls.slice(1), [
    { cmd: "open_external", args: { url: "http://127.0.0.1:8123/login" } },
    { cmd: "open_external", args: { url: "http://127.0.0.1:8123/" } },
  ]);

  pending.resolve({ ok: false, message: "Invalid credentials." });
  await settle();
  assert.deepEqual(page.busy(), { loading: false, disabled: [] });
});

test("without a configured site origin the links use the built-in one, and their failures show nothing", async () => {
  for (const origin of [undefined, ""]) {
    const page = openLogin({
      answer: () => { throw "Only http and https addresses can be opened."; },
      before: (window) => { if (origin !== undefined) window.__quillboxBaseOrigin = origin; },
    });
    page.document.querySelector('a[data-external="/"]').click();
    await settle();
    assert.deepEqual(page.calls, [{ cmd: "open_external", args: { url: "https://quillbox.com/" } }]);
    assert.deepEqual(page.message(), { error: null, notice: null });
    assert.deepEqual(page.errors, []);
  }
});

test("changing steps empties the code and clears the messages", async () => {
  const page = await atEnterCode("ada@example.com", (cmd) => (cmd === "verify_magic_code" ? { ok: false } : null));
  page.type("code", "123456");
  await page.submit();
  assert.ok(page.message().error);

  page.$("toggle-mode").click(); // enter-code -> password
  assert.equal(page.$("code").value, "");
  assert.deepEqual(page.message(), { error: null, notice: null });
  assert.equal(page.view().toggle, "Email me a code instead");

  page.$("toggle-mode").click(); // password -> request-code
  assert.deepEqual(page.view().rows, ["email"]);
  assert.equal(page.$("email").value, "ada@example.com", "the e-mail input keeps its value");

  const again = await atEnterCode();
  again.type("code", "42");
  again.$("change-email").click();
  assert.deepEqual(again.view().rows, ["email"]);
  assert.equal(again.$("code").value, "");
  assert.deepEqual(again.message(), { error: null, notice: null });
});

test("without the shell's page object the page stays as marked up", () => {
  const page = openLogin({ shell: false });
  page.$("toggle-mode").click();
  assert.equal(page.view().submit, "Email me a code");
  assert.deepEqual(page.view().rows, ["email"]);
  assert.deepEqual(page.errors, []);
});
