// tovra-usermanager: the administration client of the TOVRA user manager.
//
// Start order: the service client class is registered first; then the application object,
// the data module, and the main window, which is the application's window: the program
// ends when it closes. The login follows once the window is shown.

#include <cstdio>
#include <cstring>

#include "client/app/application.h"
#include "client/app/call_cursor.h"
#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "client/server/data_module.h"
#include "client/server/kwvum_server_intf.h"
#include "platform/file_version.h"

namespace {

void PrintVersion() {
  const std::uint64_t version = tovra::platform::GetProductVersion();
  std::printf("tovra-usermanager %u.%u.%u.%u\n", unsigned(version >> 48 & 0xFFFF),
              unsigned(version >> 32 & 0xFFFF), unsigned(version >> 16 & 0xFFFF),
              unsigned(version & 0xFFFF));
}

void PrintHelp() {
  std::printf(
      "Usage: tovra-usermanager [--help] [--version] [Qt options]\n"
      "\n"
      "The administration client of the TOVRA user manager: users and their accounts on the\n"
      "database server, roles and memberships, privilege levels and database access.\n"
      "\n"
      "The login dialog chooses the server through a connection profile; profiles and the\n"
      "window layout are kept in the user's registry (on Linux\n"
      "~/.config/TOVRA/registry.ini, or under $XDG_CONFIG_HOME).\n"
      "\n"
      "  --help     show this text and end\n"
      "  --version  show the program's version and end\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the GUI starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      PrintVersion();
      return 0;
    }
  }

  const tovra::client::server::RegisterrodmKWVUMServerProxy proxy_class;
  tovra::client::Application app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tovra-usermanager"));
  const tovra::client::CallCursor call_cursor;

  tovra::client::server::TfrmDmUMClient frmDmUMClient;
  tovra::client::DataModuleConnector connector(frmDmUMClient);
  tovra::client::TfrmUMClientGUI frmUMClientGUI(frmDmUMClient, connector);
  frmUMClientGUI.show();
  return QApplication::exec();
}
