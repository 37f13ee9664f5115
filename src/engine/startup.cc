// The engine decision at start-up and the detached engine start-up thread.
#include "engine/startup.h"

#include "engine/engine_setup.h"
#include "shell/main_loop.h"

namespace velmora {

void start_engine(App& app) {
  auto decision = engine::init();
  if (!decision) {
    set_engine_status({{"setup", "error"}, {"message", decision.error()}});
    return;
  }
  const Engine* expected = nullptr;
  auto* fresh = new Engine(std::move(*decision));
  // A second fill is impossible: the first value stays.
  if (!ENGINE.compare_exchange_strong(expected, fresh)) delete fresh;
  start_detached([&app] { engine_startup(app); });
}

}  // namespace velmora
