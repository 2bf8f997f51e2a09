/*
 * Reports PostgreSQL as this program's store kind to the shared main-window test code.
 */
#include "main_window_apply_test.h"

namespace tovra::client::testing_support {
StoreKind StoreOfThisProgram() {
  return StoreKind::kPostgres;
}
}  // namespace tovra::client::testing_support
