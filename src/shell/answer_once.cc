/*
 * Puts a flag-setting wrapper around the call's responder, runs the handler, and turns an
 * exception into an error answer if the flag is still unset.
 */
#include "shell/answer_once.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

namespace velmora {

bool handle_answered_once(CommandCall& call, const std::function<bool(CommandCall&)>& handle) {
  // Shared, because copies of the responder may outlive this function or run on another thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  call.respond = [answered, respond = std::move(call.respond)](Result<json> outcome) {
    *answered = true;
    respond(std::move(outcome));
  };
  // The handler may take the responder out of the call.
  const Responder respond = call.respond;
  std::string fault;
  try {
    return handle(call);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown";
  }
  if (!*answered) respond(fail("The request could not be handled: " + fault));
  return true;
}

}  // namespace velmora
