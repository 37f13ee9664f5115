// Profiles and catalogues shared by the studio, Quick Add and welcome tests.
import { readFileSync } from "node:fs";

const DATA = new URL("../../ui/data/", import.meta.url);

export const defaultProfile = () => JSON.parse(readFileSync(new URL("profile.json", DATA), "utf8"));
export const defaultMenu = () => JSON.parse(readFileSync(new URL("devices.json", DATA), "utf8"));

export const CATALOGUE = [
  { name: "Serum", vendor: "Xfer Records", format: "VST3", uri: "query:Plugins#VST3:Xfer%20Records:Serum" },
  { name: "EQ Eight", vendor: "Ableton", format: "Live", uri: "query:AudioFx#EQ%20Eight" },
  { name: "Pro-Q 3", vendor: "FabFilter", format: "VST3", uri: "query:Plugins#VST3:FabFilter:Pro-Q%203" },
  { name: "Compressor", vendor: "Ableton", format: "Live", uri: "query:AudioFx#Compressor" },
  { name: "Reverb", vendor: "Ableton", format: "Live", uri: "query:AudioFx#Reverb" },
  { name: "Valhalla Room", vendor: "Valhalla DSP", format: "AUv2", uri: "query:Plugins#AUv2:Valhalla%20DSP:Valhalla%20Room" },
];

// A catalogue of `n` made-up plugins, already in name order.
export function bigCatalogue(n) {
  return Array.from({ length: n }, (_, i) => {
    const name = "Plugin " + String(i).padStart(4, "0");
    return { name, vendor: "Vendor " + (i % 17), format: ["VST3", "AUv2", "VST"][i % 3], uri: "query:Plugins#VST3:V:" + encodeURIComponent(name) };
  });
}

// The bridge answers of a signed-in, welcomed start with this studio.
export function studioBridge({ profile = defaultProfile(), devices = defaultMenu(), catalogue = CATALOGUE, enhance = true, extra = {} } = {}) {
  return {
    load_studio: { ok: { profile, devices, catalogue, enhance, userDir: "/home/p/Music/Ableton/User Library/Velmora" } },
    has_account: { ok: true },
    ...extra,
  };
}

export const WELCOMED = { welcomed: true };
