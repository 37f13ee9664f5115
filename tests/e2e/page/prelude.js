// Shared by the end-to-end page scripts: reports to the test through the
// host's "e2e" channel, waits, and DOM steps done the way a user does them.
(() => {
  "use strict";
  if (window.__e2e) return;
  const channel = window.webkit.messageHandlers.e2e;
  const say = (text) => channel.postMessage(String(text));
  const resumes = new Map();
  window.__e2eResume = (line) => {
    const resume = resumes.get(line);
    if (!resume) return;
    resumes.delete(line);
    resume();
  };
  window.addEventListener("error", (event) => say("page-error " + event.message));
  window.addEventListener("unhandledrejection", (event) => say("page-error " + String(event.reason)));
  const find = (selector) => {
    const element = document.querySelector(selector);
    if (!element) throw new Error("nothing matches " + selector);
    return element;
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.__e2e = {
    say,
    // One named fact for the test: "report <name> <JSON>".
    report(name, value) {
      say("report " + name + " " + JSON.stringify(value));
    },
    // Polls check() until it gives a true value; the time limit only turns a hang into a failure.
    async until(check, label, ms = 30000) {
      const end = Date.now() + ms;
      for (;;) {
        let value;
        try {
          value = await check();
        } catch (_) {
          value = undefined;
        }
        if (value) return value;
        if (Date.now() > end) throw new Error("gave up waiting for " + label);
        await pause(50);
      }
    },
    // Asks the test for a screenshot and waits until it is taken. The shot waits for the page's
    // finite animations to end, then for the window's pixels, which reach the X server some
    // frames after the DOM changed.
    async shot(name) {
      await this.until(() => document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity),
        "the animations to end");
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await pause(600);
      await new Promise((resolve) => {
        resumes.set("shot-done " + name, resolve);
        say("shot " + name);
      });
    },
    // Asks the test to do a step outside the page (a stand-in's part) and waits until it is done.
    async ask(name) {
      await new Promise((resolve) => {
        resumes.set("ask-done " + name, resolve);
        say("ask " + name);
      });
    },
    text(selector) {
      const element = document.querySelector(selector);
      return element ? element.textContent.trim() : null;
    },
    visible(selector) {
      const element = document.querySelector(selector);
      return !!element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
    },
    click(selector) {
      const element = find(selector);
      element.scrollIntoView({ block: "nearest" });
      element.click();
    },
    type(selector, text) {
      const element = find(selector);
      element.focus();
      element.value = text;
      element.dispatchEvent(new InputEvent("input", { bubbles: true, data: text, inputType: "insertText" }));
    },
    // Runs the scenario once per page; its end is "done" or "fail <why>".
    run(scenario) {
      if (window.__e2eStarted) return;
      window.__e2eStarted = true;
      Promise.resolve()
        .then(scenario)
        .then(() => say("done"), (error) => say("fail " + (error && error.message ? error.message : String(error))));
    },
  };
})();
