// The program's own application object for every widget test of this binary, so that an
// error escaping a handler is shown in its error box as the user would see it.

#include "gui_test_support.h"

namespace {

const auto* const kApp =
    ::testing::AddGlobalTestEnvironment(new tovra::client::testing_support::QtEnvironment);

}  // namespace
