// Shows the program's main window against a running server and saves a picture of every
// page, for looking at the window as a user sees it:
//
//   main_window_shots --port 6000 --user admin --password PW --out DIR [--maintenance]
//
// The profile "Shots" pointing at 127.0.0.1:PORT (HTTP) is written into the registry of
// $XDG_CONFIG_HOME first. The login goes through the real login dialog.

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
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
#include "client/views/overview/cross_table_page.h"
#include "client/views/users/create_alter_user.h"
#include "client/widgets/cross_table_model.h"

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
    // What the last step posted (layouts, repaints) is done before the picture.
    QCoreApplication::processEvents();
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
        if (!QTest::qWaitForWindowExposed(login)) {
          std::fprintf(stderr, "the login dialog was not shown\n");
        }
        QCoreApplication::processEvents();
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
      if (page == TfrmUMClientGUI::kCrossTable) {
        // A cell chosen: why it has its level, beside the table.
        widgets::CrossTableView* table = window.CrossTable->DecisionGrid1;
        if (table->model()->rowCount() > 3 && table->model()->columnCount() > 2) {
          table->setCurrentIndex(table->model()->index(3, 2));
        }
      }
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
    // The Users page with pending edits: a user added through the account dialog (after a
    // refused first try, pictured with its message), a role ticked.
    QTabBar* bar = window.pcManager->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(TfrmUMClientGUI::kUser).center());
    int attempt = 0;
    QTimer dialog_timer;
    QObject::connect(&dialog_timer, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
          box->grab().save(out + "/09-account-dialog-message.png");
          // Clicked once this tick is over: the timer does not run inside its own slot.
          QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
          return;
        }
      }
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<views::TfrmCreateAlterUser*>(widget);
        if (dialog == nullptr || !dialog->isVisible() ||
            QApplication::activeModalWidget() != dialog) {
          continue;
        }
        if (attempt == 0) {
          dialog->edUserName->setText(QStringLiteral("j.doe"));
          dialog->edRealName->setText(QStringLiteral("Jane Doe"));
          dialog->edComment->setText(QStringLiteral("Contractor, until June"));
          ++attempt;
          dialog->grab().save(out + "/08-account-dialog.png");
          // Refused: the point in the name.
          QTimer::singleShot(0, dialog->btnSaveExit, &QAbstractButton::click);
        } else if (attempt == 1) {
          ++attempt;
          dialog->edUserName->setText(QStringLiteral("jdoe"));
          dialog_timer.stop();
          QTimer::singleShot(0, dialog->btnSaveExit, &QAbstractButton::click);
        }
        return;
      }
    });
    dialog_timer.start(20);
    window.User->btnAddUser->click();
    widgets::TabCheckList* roles = window.User->cbxRoles;
    if (roles->Count() > 2) {
      QTest::mouseClick(roles->viewport(), Qt::LeftButton, {}, roles->CheckBoxRect(2).center());
    }
    save(QStringLiteral("10-users-pending"));
    window.User->edFindUser->setText(QStringLiteral("sch"));
    save(QStringLiteral("11-users-search"));
    window.User->edFindUser->clear();

    // The CrossTable page with those edits pending: the preview marks what Apply would
    // change, and a marked cell says why.
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->tabRect(TfrmUMClientGUI::kCrossTable).center());
    views::CrossTablePage& cross = *window.CrossTable;
    cross.cbPreview->setChecked(true);
    const std::vector<widgets::CrossTableMark>& marks = cross.DecisionGrid1->Model()->Marks();
    if (!marks.empty()) {
      const QModelIndex marked =
          cross.DecisionGrid1->model()->index(marks.front().row, marks.front().column);
      cross.DecisionGrid1->scrollTo(marked);
      cross.DecisionGrid1->setCurrentIndex(marked);
    }
    save(QStringLiteral("12-crosstable-preview"));
    cross.cbPreview->setChecked(false);

    // Nothing of it is kept: undo, then close without a question.
    window.btnUndoClick();
    window.close();
  });
  return QApplication::exec();
}
