#pragma once

// The wait cursor around every blocking server call: every channel call of the program,
// the datasets' traffic included, shows it from start to answer.

#include "remoting/channel.h"

namespace tovra::client {

class CallCursor : public remoting::CallObserver {
 public:
  // Installs itself as the observer of all calls for its lifetime.
  CallCursor();
  ~CallCursor() override;
  CallCursor(const CallCursor&) = delete;
  CallCursor& operator=(const CallCursor&) = delete;

  void CallStarted() noexcept override;
  void CallEnded() noexcept override;
};

}  // namespace tovra::client
