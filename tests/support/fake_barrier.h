#pragma once
// Proves that requests to the fake backend overlap: each request held at the
// barrier is answered only once all the others have arrived too.

#include <memory>

#include "support/fake_backend.h"

namespace velmora::testing {

class ArrivalBarrier {
 public:
  // `parties` requests must meet; a request that waits longer than
  // timeout_ms for the others is answered 504 {"error": "the other requests
  // never came"}.
  explicit ArrivalBarrier(int parties, int timeout_ms = 10000);

  // A handler for FakeBackend::on that waits at the barrier, then answers.
  FakeHandler hold(FakeResponse answer);

  // Whether all parties arrived before any wait gave up.
  bool met() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::testing
