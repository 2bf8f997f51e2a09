#pragma once

// Apply and undo from the main window, on the store kind the test program is built for:
// the same tests run on SQLite (integration) and on PostgreSQL (postgres).

#include "main_window_fixture.h"

namespace tovra::client::testing_support {

StoreKind StoreOfThisProgram();

class MainWindowApplyTest : public MainWindowFixture {
 protected:
  MainWindowApplyTest() : MainWindowFixture(StoreOfThisProgram()) {}
};

}  // namespace tovra::client::testing_support
