// The build number in the main window's caption comes from this program file's product
// version: the test program is built twice, with version 2.20.4.7 and without one.

#include <gtest/gtest.h>

#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "gui_test_support.h"

namespace tovra::client::testing_support {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(MainWindowCaptionTest, ShowsTheBuildNumberOfTheProgramFile) {
  server::TfrmDmUMClient dm;
  DataModuleConnector connector(dm);
  TfrmUMClientGUI window(dm, connector);
  EXPECT_EQ(window.windowTitle().toStdString(),
            "TOVRA!-User-Manager - Build: " + std::to_string(TOVRA_EXPECTED_BUILD));
}

}  // namespace
}  // namespace tovra::client::testing_support
