/* The studio's data that the studio views share (My studio, Quick Add, the welcome guide).
 * Sign-in state is the account's (account.js); a view's own state lives in its own file. */
"use strict";

const state = {
  profile: null,
  devices: [],
  catalogue: [],
  sel: null,
  catSel: null,
  closed: new Set(),
  loaded: false,
  welcomeReturn: false,
  firstRun: false,
};
