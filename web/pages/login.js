"use strict";

(() => {
  const shell = window.__SHELL__;
  if (!shell || !shell.core || typeof shell.core.invoke !== "function") return;
  const invoke = shell.core.invoke;

  // The start-up script sets the configured site origin; a page opened without it still
  // sends the links somewhere sensible.
  const baseOrigin =
    typeof window.__quillboxBaseOrigin === "string" && window.__quillboxBaseOrigin !== ""
      ? window.__quillboxBaseOrigin
      : "https://quillbox.com";

  const STEP = Object.freeze({
    REQUEST_CODE: "request-code",
    ENTER_CODE: "enter-code",
    PASSWORD: "password",
  });

  const byId = (id) => document.getElementById(id);
  const form = byId("login-form");
  const subtitle = byId("subtitle");
  const emailInput = byId("email");
  const codeInput = byId("code");
  const passwordInput = byId("password");
  const codeEmail = byId("code-email");
  const changeButton = byId("change-email");
  const notice = byId("notice");
  const error = byId("error");
  const submitButton = byId("submit");
  const submitLabel = submitButton.querySelector(".label");
  const toggleButton = byId("toggle-mode");
  const forgotLink = byId("forgot-link");
  const linksDot = byId("links-dot");

  const FIELDS = {
    email: byId("email-field"),
    recipient: byId("code-recipient"),
    code: byId("code-field"),
    password: byId("password-field"),
  };

  const STEPS = {
    [STEP.REQUEST_CODE]: {
      subtitle: "We'll email you a 6-digit code. No password needed.",
      submit: "Email me a code",
      toggle: "Sign in with a password",
      rows: ["email"],
      focus: () => emailInput,
    },
    [STEP.ENTER_CODE]: {
      subtitle: "Enter the code we just sent you.",
      submit: "Sign in",
      toggle: "Sign in with a password",
      rows: ["recipient", "code"],
      focus: () => codeInput,
    },
    [STEP.PASSWORD]: {
      subtitle: "Enter your email and password.",
      submit: "Sign in",
      toggle: "Email me a code instead",
      rows: ["email", "password"],
      focus: () => (emailInput.value.trim() !== "" ? passwordInput : emailInput),
    },
  };

  // One value rather than several flags, so that no mixed state can arise.
  let step = STEP.REQUEST_CODE;

  function showError(text) {
    error.textContent = text;
    error.hidden = false;
  }

  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = false;
  }

  function clearMessages() {
    error.textContent = "";
    error.hidden = true;
    notice.textContent = "";
    notice.hidden = true;
  }

  // The links stay usable: they only open the browser.
  function setLoading(on) {
    submitButton.classList.toggle("loading", on);
    for (const control of [submitButton, emailInput, codeInput, passwordInput, toggleButton, changeButton]) {
      control.disabled = on;
    }
  }

  function render() {
    const view = STEPS[step];
    for (const [row, element] of Object.entries(FIELDS)) element.hidden = !view.rows.includes(row);
    subtitle.textContent = view.subtitle;
    submitLabel.textContent = view.submit;
    toggleButton.textContent = view.toggle;
    const passwordStep = step === STEP.PASSWORD;
    forgotLink.hidden = !passwordStep;
    linksDot.hidden = !passwordStep;
    view.focus().focus();
  }

  function goTo(next) {
    step = next;
    clearMessages();
    if (next !== STEP.ENTER_CODE) codeInput.value = "";
    render();
  }

  async function requestCode(email) {
    await invoke("send_magic_code", { email });
    codeEmail.textContent = email;
    setLoading(false);
    goTo(STEP.ENTER_CODE);
    showNotice(`Code sent to ${email}. It expires in an hour.`);
  }

  // On success the native side has already moved the window on, so the form stays busy
  // until the page goes away.
  function handleResult(result) {
    if (result && result.ok === true) return;
    const message = result && typeof result.message === "string" && result.message !== "" ? result.message : "";
    showError(message || "Sign-in failed. Please try again.");
    setLoading(false);
  }

  // A command rejects with its message text itself; anything else may carry a message.
  function rejectionText(reason) {
    if (reason && typeof reason.message === "string" && reason.message !== "") return reason.message;
    return String(reason);
  }

  async function submit() {
    clearMessages();
    // In "enter-code" the code belongs to the address it was sent to, whatever the
    // (hidden) e-mail input holds now.
    const email = step === STEP.ENTER_CODE ? codeEmail.textContent : emailInput.value.trim();
    if (email === "") {
      showError("Please enter your email address.");
      return;
    }
    setLoading(true);
    try {
      if (step === STEP.REQUEST_CODE) {
        await requestCode(email);
      } else if (step === STEP.PASSWORD) {
        const password = passwordInput.value;
        if (password === "") {
          showError("Please enter your password.");
          setLoading(false);
          return;
        }
        handleResult(await invoke("login", { email, password }));
      } else {
        const code = codeInput.value.trim();
        if (code.length !== 6) {
          showError("Enter the 6-digit code from your email.");
          setLoading(false);
          return;
        }
        handleResult(await invoke("verify_magic_code", { email, code }));
      }
    } catch (reason) {
      showError(rejectionText(reason));
      setLoading(false);
    }
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    submit();
  });

  toggleButton.addEventListener("click", () => {
    goTo(step === STEP.PASSWORD ? STEP.REQUEST_CODE : STEP.PASSWORD);
  });

  changeButton.addEventListener("click", () => goTo(STEP.REQUEST_CODE));

  codeInput.addEventListener("input", () => {
    const digits = codeInput.value.replace(/[^0-9]/g, "").slice(0, 6);
    // Writing an unchanged value back would move the caret to the end.
    if (digits !== codeInput.value) codeInput.value = digits;
  });

  for (const link of document.querySelectorAll("a[data-external]")) {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      const path = link.getAttribute("data-external");
      if (path) invoke("open_external", { url: baseOrigin + path }).catch(() => {});
    });
  }

  render();
})();
