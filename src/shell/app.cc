/*
 * Creates the one App on first use and returns it.
 */
#include "shell/app.h"

namespace velmora {

App& the_app() {
  static auto* instance = new App();
  return *instance;
}

}  // namespace velmora
