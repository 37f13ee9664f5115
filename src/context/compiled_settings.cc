/*
 * Builds the settings from macros the build may define, each defaulting to empty; the backend URL
 * loses its trailing slashes before the update path is joined to it.
 */
#include "shell/settings.h"

#ifndef VELMORA_BACKEND_URL
#define VELMORA_BACKEND_URL ""
#endif
#ifndef VELMORA_API_KEY
#define VELMORA_API_KEY ""
#endif
#ifndef VELMORA_UPDATE_PUBKEY
#define VELMORA_UPDATE_PUBKEY ""
#endif

namespace velmora {

Settings compiled_settings() {
  Settings s;
  s.backend_url = VELMORA_BACKEND_URL;
  while (!s.backend_url.empty() && s.backend_url.back() == '/') s.backend_url.pop_back();
  s.api_key = VELMORA_API_KEY;
  s.update_endpoint = s.backend_url + "/storage/v1/object/public/app-releases/latest.json";
  s.update_pubkey = VELMORA_UPDATE_PUBKEY;
  return s;
}

}  // namespace velmora
