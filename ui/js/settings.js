/* Settings: the language card (updates, help and removal are not built yet beyond the
 * update card in titlebar.js). */
"use strict";

VIEWS.settings = {};

function fillLanguageSelect() {
  const select = $("#language");
  const automatic = document.createElement("option");
  automatic.value = "auto";
  automatic.textContent = "Automatic";
  select.append(automatic);
  for (const language of LANGUAGES) {
    const option = document.createElement("option");
    option.value = language.code;
    option.textContent = language.name;
    option.setAttribute("data-no-i18n", "");
    select.append(option);
  }
  let pref = "auto";
  try {
    const raw = localStorage.getItem("language");
    if (raw !== null) pref = JSON.parse(raw);
  } catch (_) {
    pref = "auto";
  }
  select.value = typeof pref === "string" ? pref : "auto";
  select.addEventListener("change", () => {
    setLanguage(select.value);
    fitComposer();
  });
}
