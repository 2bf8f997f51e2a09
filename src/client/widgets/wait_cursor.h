#pragma once

// The wait cursor over the whole program for as long as the object lives; nests.

namespace tovra::client::widgets {

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace tovra::client::widgets
