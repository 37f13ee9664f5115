/* State shared across views: the studio's data, whether the producer may use the app, and
 * the account's overview. A view's own state lives in its own file. */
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

const access = { state: "ok" };
let account = null;
