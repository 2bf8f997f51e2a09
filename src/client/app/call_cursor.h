#pragma once

// The wait cursor around every blocking server call: every channel call of the program,
// the datasets' traffic included, shows it from start to answer.
//
// Once the calls of an action are over and the program is idle again, the memory the C
// library keeps from freed blocks goes back to the system: reading a large table frees the
// rows it replaces and the packet it came in, and without this the program would stay at
// its highest size for the rest of the session.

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
