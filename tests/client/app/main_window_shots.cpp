// Shows the program's main window against a running server and saves a picture of every
// page, for looking at the window as a user sees it:
//
//   main_window_shots --port 6000 --user admin --password PW --out DIR [--maintenance]
//
// The profile "Shots" pointing at 127.0.0.1:PORT (HTTP) is written into the registry of
// $XDG_CONFIG_HOME first. The login goes through the real login dialog.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "client/app/application.h"
#include "client/app/call_cursor.h"
#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "client/connection/login_dialog.h"
#include "client/connection/profile_store.h"

using namespace tovra::client;

int main(int argc, char** argv) {
  const server::RegisterrodmKWVUMServerProxy proxy_class;
  Application app(argc, argv);
  QCommandLineParser parser;
  parser.addOptions({{"port", "HTTP port of the server", "port", "6000"},
                     {"user", "administrator", "user", "admin"},
                     {"password", "password", "password"},
                     {"out", "folder for the pictures", "dir", "."},
                     {"maintenance", "log in for maintenance (keeps the DataTable page)"}});
  parser.process(app);
  const CallCursor call_cursor;

  TClientConfig profile;
  SetDefaultConfig(profile);
  profile.ProfileName = QStringLiteral("Shots");
  profile.Port = parser.value("port").toInt();
  WriteClientConfig(ProfilesKey + profile.ProfileName, profile);
  WriteLastProfileName(ProfilesKey, profile.ProfileName);

  server::TfrmDmUMClient dm;
  DataModuleConnector connector(dm);
  TfrmUMClientGUI window(dm, connector);
  const QString out = parser.value("out");
  QDir().mkpath(out);

  const auto save = [&](const QString& name) {
    QTest::qWait(150);
    const QString file = out + "/" + name + ".png";
    if (!window.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }
    std::printf("%s\n", qPrintable(file));
  };

  // The login dialog over the window, answered as a user would.
  QTimer login_timer;
  QObject::connect(&login_timer, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* login = qobject_cast<TfrmUmClientLogin*>(widget);
      if (login != nullptr && login->isVisible()) {
        login_timer.stop();
        QTest::qWait(200);
        const QPixmap picture = login->grab();
        picture.save(out + "/00-login.png");
        login->edUsername->setText(parser.value("user") +
                                   (parser.isSet("maintenance") ? "|mudal" : ""));
        login->edPassWord->setText(parser.value("password"));
        login->btnLogin->click();
        return;
      }
    }
  });
  login_timer.start(20);

  QTimer::singleShot(0, [&] {
    window.show();
    if (!QTest::qWaitFor([&] { return dm.cdsRoles.Active(); }, 30000)) {
      std::fprintf(stderr, "the session did not start\n");
      QApplication::exit(1);
      return;
    }
    save("01-crosstable-after-login");
    const char* names[] = {"02-rights",    "03-users",      "04-roles",
                           "05-privilegs", "06-crosstable", "07-datatable"};
    for (int page = 0; page < window.pcManager->count(); ++page) {
      QTabBar* bar = window.pcManager->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
      if (page == TfrmUMClientGUI::kRights) {
        // A role pressed: its users below.
        widgets::TabCheckList* roles = window.Rights->cbxRights;
        if (roles->Count() > 1) {
          QTest::mouseClick(roles->viewport(), Qt::LeftButton, {},
                            roles->visualItemRect(roles->item(1)).center());
        }
      }
      save(QString::fromLatin1(names[page]));
    }
    window.FRightsChanged = window.FUsersChanged = window.FRolesChanged = false;
    window.close();
  });
  return QApplication::exec();
}
