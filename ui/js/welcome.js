/* The welcome guide of a first run (its steps' contents are not built yet). */
"use strict";

VIEWS.welcome = {};

let welcomeStep = 1;

function neverWelcomed() {
  return NATIVE && store.get("welcomed", false) !== true;
}

function welcomeGo(step) {
  welcomeStep = step;
  $$("#view-welcome .welcome-step").forEach((card) => {
    card.hidden = card.dataset.step !== String(step);
  });
  $("#welcome-progress").textContent = "Step " + step + " of 3";
  if (step === 1) welcomeAccount();
  if (step === 3) welcomeBanks();
}

function welcomeAccount() {}
function welcomeBanks() {}
