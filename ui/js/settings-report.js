/* Problem reports: the form in Settings, and the dialog that reports one answer of the chat
 * (opened from the "Report a problem" link under any answer). */
"use strict";

const SettingsReport = (() => {
  const { NATIVE, invoke, errText } = Bridge;
  const { $, whileBusy, toast, refocus } = Page;

  const EXCERPT_QUESTION = 2000;
  const EXCERPT_ANSWER = 6000;
  const REPORT_THANKS = "Thanks, your report was sent. We read every one.";

  // What the dialog sends as the excerpt: {question, answer}, made when it opens.
  let reportExcerpt = null;

  // The first `limit` UTF-16 code units, without the first half of a character cut in two:
  // a lone surrogate is not valid JSON text for the app, and the whole report would fail.
  function cutText(text, limit) {
    const value = String(text ?? "");
    if (value.length <= limit) return value;
    const cut = value.slice(0, limit);
    const last = cut.charCodeAt(cut.length - 1);
    return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
  }

  /* From Settings */

  $("#report-open").addEventListener("click", () => {
    $("#report-form").hidden = false;
    $("#report-text").focus();
  });

  $("#report-cancel").addEventListener("click", () => {
    $("#report-form").hidden = true;
    refocus("#report-open");
  });

  $("#report-send").addEventListener("click", async () => {
    const field = $("#report-text");
    const message = field.value.trim();
    if (!message) {
      toast("Say in a few words what happened.");
      return;
    }
    if (!NATIVE) {
      toast("Reports are sent from the app");
      return;
    }
    // Sent, the form is hidden: back to the link that opened it.
    await whileBusy($("#report-send"), async () => {
      try {
        await invoke("report_problem", { message, details: $("#report-details").checked, excerpt: null });
        field.value = "";
        $("#report-form").hidden = true;
        toast(REPORT_THANKS);
      } catch (error) {
        // The text stays typed, so it can be sent again or mailed.
        toast(errText(error), "error");
      }
    }, { label: "Sending...", back: "#report-open" });
  });

  /* One answer of the chat */

  function excerptOf(answer) {
    let question = "";
    for (let el = answer.previousElementSibling; el; el = el.previousElementSibling) {
      if (el.classList.contains("user")) {
        question = el.textContent;
        break;
      }
    }
    const raw = answer.getAttribute("data-raw");
    return {
      question: cutText(question, EXCERPT_QUESTION),
      answer: cutText(raw ? raw : answer.textContent, EXCERPT_ANSWER),
    };
  }

  // One listener for the whole page, so answers added later are covered too.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest(".msg-report") : null;
    const foot = link && link.closest(".msg-foot");
    const answer = foot && foot.previousElementSibling;
    if (!answer) return;
    reportExcerpt = excerptOf(answer);
    $("#answer-report-text").value = "";
    $("#answer-report-excerpt").checked = true;
    $("#answer-report-details").checked = true;
    const dialog = $("#report-dialog");
    if (!dialog.open) dialog.showModal();
    $("#answer-report-text").focus();
  });

  $("#answer-report-cancel").addEventListener("click", () => $("#report-dialog").close());

  $("#answer-report-send").addEventListener("click", () => whileBusy($("#answer-report-send"), async () => {
    const message = $("#answer-report-text").value.trim();
    if (!message) {
      toast("Say in a few words what went wrong.");
      return;
    }
    if (!NATIVE) {
      $("#report-dialog").close();
      toast("Reports are sent from the app");
      return;
    }
    try {
      await invoke("report_problem", {
        message,
        details: $("#answer-report-details").checked,
        excerpt: $("#answer-report-excerpt").checked ? reportExcerpt : null,
      });
      $("#report-dialog").close();
      toast(REPORT_THANKS);
    } catch (error) {
      toast(errText(error), "error");
    }
  }));

  return {
    get excerpt() {
      return reportExcerpt;
    },
    cutText,
  };
})();
