// The layout the main window keeps in the registry: written at close in the stored format,
// read back at the next start, a damaged value handled, nothing written while the close
// question keeps the window open.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTemporaryDir>

#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "client/connection/login_dialog.h"
#include "gui_test_support.h"
#include "platform/registry_store.h"

namespace tovra::client::testing_support {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const QString kSection = kLayoutKey + QStringLiteral("\\TfrmUMClientGUI");

QString Stored(const QString& key, const QString& name) {
  platform::RegistryStore store;
  if (!store.OpenKey(key, false) || !store.ValueExists(name)) {
    return QStringLiteral("<missing>");
  }
  return store.ReadString(name);
}

void Store(const QString& key, const QString& name, const QString& value) {
  platform::RegistryStore store;
  store.OpenKey(key, true);
  store.WriteString(name, value);
}

class MainWindowLayoutTest : public ::testing::Test {
 protected:
  MainWindowLayoutTest() { qputenv("XDG_CONFIG_HOME", config_.path().toUtf8()); }

  // A window that is shown and then closed without a login, as when the administrator
  // closes the login dialog: the layout is written then.
  void ShowAndGiveUp(TfrmUMClientGUI& window) {
    bool gave_up = false;
    ModalScript script;
    script.On<TfrmUmClientLogin>([&](TfrmUmClientLogin& login) {
      login.reject();
      gave_up = true;
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gave_up && !window.isVisible(); }, 20000));
  }

  QTemporaryDir config_;
  server::TfrmDmUMClient dm_;
  DataModuleConnector connector_{dm_};
};

TEST_F(MainWindowLayoutTest, TheFirstCloseWritesTheDesignLayoutInTheStoredFormat) {
  {
    TfrmUMClientGUI window(dm_, connector_);
    EXPECT_EQ(window.size(), QSize(798, 587));
    ShowAndGiveUp(window);
  }
  // Sixteen whole numbers; the active page names a page and is not written.
  platform::RegistryStore store;
  ASSERT_TRUE(store.OpenKey(kSection, false));
  QStringList names = store.GetValueNames();
  EXPECT_EQ(names.size(), 16) << names.join(", ").toStdString();
  for (const QString& entry : TfrmUMClientGUI::StoredProperties()) {
    const QString value = Stored(kSection, entry);
    if (entry == QLatin1String("pcManager.ActivePage")) {
      EXPECT_EQ(value, QStringLiteral("<missing>"));
      continue;
    }
    bool whole = false;
    value.toInt(&whole);
    EXPECT_TRUE(whole) << entry.toStdString() << " = " << value.toStdString();
  }
  EXPECT_EQ(Stored(kSection, "pnlRightsLeftSide.Width"), "500");
  EXPECT_EQ(Stored(kSection, "pnlUserLeftSide.Width"), "500");
  EXPECT_EQ(Stored(kSection, "pnlRolesLeftSide.Width"), "500");
  EXPECT_EQ(Stored(kSection, "cbxRights.Height"), "150");

  const QString catalogue = kLayoutKey + QStringLiteral("\\dbgCatalogue");
  EXPECT_EQ(Stored(catalogue, "dbgCatalogue.ID"), "0,22");
  EXPECT_EQ(Stored(catalogue, "dbgCatalogue.NAME"), "1,244");
  EXPECT_EQ(Stored(catalogue, "dbgCatalogue.COMMENT_"), "2,157");
  EXPECT_EQ(Stored(catalogue, "dbgCatalogue.FILTER_SQL"), "3,56");
  EXPECT_EQ(Stored(kLayoutKey + "\\dbgUser", "dbgUser.USERNAME"), "1,100");
  EXPECT_EQ(Stored(kLayoutKey + "\\dbgRole", "dbgRole.COMMENT_"), "2,310");
  EXPECT_EQ(Stored(kLayoutKey + "\\dbgPrivileg", "dbgPrivileg.BEZ"), "1,200");
}

TEST_F(MainWindowLayoutTest, StoredValuesComeBackAndDamagedOnesDoNoHarm) {
  Store(kSection, "pnlUserLeftSide.Width", "321");
  Store(kSection, "cbxRights.Height", "90");
  Store(kSection, "pnlRolesLeftSide.Width", "wide");  // edited by hand: not a number
  Store(kSection, "pcManager.Width", "12");           // overridden by the layout
  const QString users = kLayoutKey + QStringLiteral("\\dbgUser");
  Store(users, "dbgUser.USERNAME", "0,150");
  Store(users, "dbgUser.ID", "1,30");
  Store(users, "dbgUser.NAME", "wide,ly");  // damaged: skipped
  Store(users, "dbgUser.COMMENT_", "3");    // damaged: skipped

  TfrmUMClientGUI window(dm_, connector_);
  EXPECT_EQ(window.User->Splitter1->FirstExtent(), 321);
  EXPECT_EQ(window.Rights->RightsHorSplitter->FirstExtent(), 90);
  EXPECT_EQ(window.Roles->Splitter4->FirstExtent(), 0);
  EXPECT_EQ(window.Rights->RightsVertSplitter->FirstExtent(), 500);  // nothing stored

  const auto columns = window.User->dbgUser->ColumnLayouts();
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].field, "USERNAME");
  EXPECT_EQ(columns[0].width, 150);
  EXPECT_EQ(columns[1].field, "ID");
  EXPECT_EQ(columns[1].width, 30);
  EXPECT_EQ(columns[2].field, "NAME");
  EXPECT_EQ(columns[2].width, 200);
  EXPECT_EQ(columns[3].width, 200);

  // Shown, a page puts its splitter where it was left, and a size of 0 keeps the pane in
  // sight. Looked at while the login dialog is up; the pages are switched without their
  // entry steps, which need a session.
  int users_left = -1, users_left_wider = -1, roles_left = -1;
  bool gave_up = false;
  ModalScript script;
  script.On<TfrmUmClientLogin>([&](TfrmUmClientLogin& login) {
    // A splitter is laid out once it is shown with a width (its resize event puts the
    // stored extent); waited for with a bound.
    const auto laid_out = [](QSplitter* splitter, int other_than_width = -1) {
      return QTest::qWaitFor(
          [=] {
            return splitter->isVisible() && splitter->width() > 0 &&
                   splitter->width() != other_than_width;
          },
          5000);
    };
    {
      const QSignalBlocker quiet(window.pcManager);
      window.pcManager->setCurrentWidget(window.Roles);
      EXPECT_TRUE(laid_out(window.Roles->Splitter4));
      roles_left = window.Roles->Splitter4->sizes().value(0);
      window.pcManager->setCurrentWidget(window.User);
      EXPECT_TRUE(laid_out(window.User->Splitter1));
      users_left = window.User->Splitter1->sizes().value(0);
      const int narrower = window.User->Splitter1->width();
      window.resize(window.width() + 200, 600);
      EXPECT_TRUE(laid_out(window.User->Splitter1, narrower));
      users_left_wider = window.User->Splitter1->sizes().value(0);
    }
    login.reject();
    gave_up = true;
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gave_up && !window.isVisible(); }, 20000));
  EXPECT_EQ(users_left, 321);
  EXPECT_EQ(users_left_wider, 321);  // the left pane keeps its width
  EXPECT_GT(roles_left, 0);
  // Written again at close, as they were left.
  EXPECT_EQ(Stored(kSection, "pnlUserLeftSide.Width"), "321");
  EXPECT_EQ(Stored(kSection, "pnlRolesLeftSide.Width"), QString::number(roles_left));
  EXPECT_EQ(Stored(kLayoutKey + "\\dbgUser", "dbgUser.USERNAME"), "0,150");
}

TEST_F(MainWindowLayoutTest, NoToTheCloseQuestionWritesNothingYet) {
  Store(kSection, "pnlUserLeftSide.Width", "321");
  TfrmUMClientGUI window(dm_, connector_);
  window.User->Splitter1->SetFirstExtent(260);
  window.FUsersChanged = true;
  {
    MessageBoxCatcher no(QMessageBox::No);
    window.close();
    EXPECT_EQ(no.boxes.size(), 1u);
  }
  EXPECT_EQ(Stored(kSection, "pnlUserLeftSide.Width"), "321");
  MessageBoxCatcher yes(QMessageBox::Yes);
  window.close();
  EXPECT_EQ(yes.boxes.size(), 1u);
  EXPECT_EQ(Stored(kSection, "pnlUserLeftSide.Width"), "260");
}

}  // namespace
}  // namespace tovra::client::testing_support
