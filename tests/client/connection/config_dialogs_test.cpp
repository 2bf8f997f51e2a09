/*
 * Tests the client configuration dialog, the proxy dialog it opens, and the proxy-setting parser.
 * Most tests load a profile into a fresh dialog, usually Stored(), which differs from the defaults
 * in every field. They then drive its widgets, either directly or through the window with
 * ClickThroughWindow and KeyThroughWindow, and compare GetConfig() with an expected TClientConfig.
 * Modal runs go through RunModal, with ModalScript answering the nested proxy dialog or file
 * chooser. MessageBoxCatcher records each message box raised meanwhile, so its text, icon and
 * title can be checked afterwards.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <cstdlib>

#include "client/connection/client_config_dialog.h"
#include "client/connection/proxy_config_dialog.h"
#include "qt_test_support.h"

namespace tovra::client {
// Readable failures: the fields that decide most tests here.
void PrintTo(const TClientConfig& c, std::ostream* out) {
  *out << '{' << c.ProfileName.toStdString() << ", " << c.ServerName.toStdString() << ", "
       << c.ServerProtocol.toStdString() << ' ' << c.Port << ", TLS " << c.UseTLS << " CA \""
       << c.TLSCAFile.toStdString() << "\" pin \"" << c.TLSPinnedKey.toStdString() << "\", proxy "
       << c.UseProxy << ' ' << c.ProxyServer.toStdString() << ':' << c.ProxyPort << '}';
}
}  // namespace tovra::client

namespace {

using namespace tovra::client;
using namespace tovra::client::testing_support;

// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp before the first
// test; binding the result to a namespace-scope constant registers it during static
// initialization, ahead of RUN_ALL_TESTS.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The whole two-line text must match, because the catcher's texts are compared as complete
// strings.
const QString kPortWarning = QStringLiteral(
    "The port must be changed after the first start on this computer.\n"
    "Please choose a port-number > 0.");

// A profile that differs from the defaults in every field.
TClientConfig Stored() {
  TClientConfig config;
  config.ProfileName = "Prod";
  config.ServerName = "db.example";
  config.ServerProtocol = "TCP";
  config.MessageProtocol = "BIN";
  config.UseCompression = 0;
  config.EncryptionMethod = "BLOWFISH";
  config.Port = 7010;
  config.UseProxy = 1;
  config.ProxyServer = "proxy";
  config.ProxyPort = 3128;
  config.ProxyUser = "jo";
  config.ProxyPassword = "pw";
  config.AllowSavingProxyPassword = 1;
  // Kept while TLS is off, unchecked: only a profile with TLS on needs them to be sound.
  config.UseTLS = 0;
  config.TLSCAFile = "/srv/tovra/ca.pem";
  config.TLSPinnedKey = "sha256//old";
  return config;
}

// A pin of the accepted form, used unchanged as the expected value; the TLS test types it with a
// space on each side and expects it back without them.
constexpr char kPin[] = "sha256//4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY=";

using ClientConfigTest = DialogTest;

// The disabled controls are checked before LoadConfig, so their state comes with the dialog's
// construction, not with the loaded profile.
TEST_F(ClientConfigTest, ShowsTheLoadedProfile) {
  TfrmClientConfig dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("TOVRA! \u00AE Configuration"));
  EXPECT_FALSE(dialog.buMoreOptions->isEnabled());
  for (QRadioButton* disabled : {dialog.rbUDP, dialog.rbPost, dialog.rbSoap}) {
    EXPECT_FALSE(disabled->isEnabled()) << disabled->text().toStdString();
  }
  dialog.LoadConfig(Stored());
  dialog.ShowProfileName(true);
  // Needed before the isVisible checks: a child of a hidden dialog is never visible, whatever its
  // own flag.
  dialog.show();
  EXPECT_TRUE(dialog.pnlProfileName->isVisible());
  EXPECT_EQ(dialog.edProfileName->text(), "Prod");
  EXPECT_EQ(dialog.edServerName->text(), "db.example");
  EXPECT_EQ(dialog.edPort->text(), "7010");
  EXPECT_TRUE(dialog.rbTCP->isChecked());
  EXPECT_TRUE(dialog.rbBin->isChecked());
  // Shown as the store delivers it, even though no item is spelt so.
  EXPECT_EQ(dialog.cbEncryption->currentText(), "BLOWFISH");
  EXPECT_FALSE(dialog.cbCompression->isChecked());
  EXPECT_TRUE(dialog.cbUseProxy->isChecked());
  EXPECT_TRUE(dialog.btnProxyConfig->isVisible());
  EXPECT_FALSE(dialog.cbUseTLS->isChecked());
  EXPECT_EQ(dialog.edTLSCAFile->text(), "/srv/tovra/ca.pem");
  EXPECT_EQ(dialog.edTLSPinnedKey->text(), "sha256//old");
  // The TLS rows are disabled because the loaded profile has UseTLS 0, yet they still show the
  // stored path and pin.
  for (QWidget* row : std::initializer_list<QWidget*>{dialog.edTLSCAFile, dialog.btnTLSCAFile,
                                                      dialog.edTLSPinnedKey}) {
    EXPECT_FALSE(row->isEnabled());
  }
  // Loading and reading back with no edits gives Stored() exactly, including the encryption text
  // that no combo item matches.
  EXPECT_EQ(dialog.GetConfig(), Stored());
}

// The expected profile is built with SetDefaultConfig and only the name replaced, so every other
// field must equal those defaults.
TEST_F(ClientConfigTest, DefaultButtonResetsEverythingButTheTypedName) {
  TfrmClientConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  dialog.ShowProfileName(true);
  dialog.show();
  dialog.edProfileName->setText("Typed");
  dialog.btnDefault->click();

  EXPECT_EQ(dialog.edServerName->text(), "127.0.0.1");
  EXPECT_EQ(dialog.edPort->text(), "6000");
  EXPECT_TRUE(dialog.rbHTTP->isChecked());
  EXPECT_TRUE(dialog.rbBin->isChecked());
  EXPECT_EQ(dialog.cbEncryption->currentText(), "None");
  EXPECT_TRUE(dialog.cbCompression->isChecked());
  EXPECT_FALSE(dialog.cbUseProxy->isChecked());
  EXPECT_FALSE(dialog.btnProxyConfig->isVisible());
  EXPECT_FALSE(dialog.cbUseTLS->isChecked());
  EXPECT_EQ(dialog.edTLSCAFile->text(), "");
  EXPECT_EQ(dialog.edTLSPinnedKey->text(), "");
  EXPECT_EQ(dialog.edProfileName->text(), "Typed");
  TClientConfig expected;
  SetDefaultConfig(expected);
  expected.ProfileName = "Typed";
  EXPECT_EQ(dialog.GetConfig(), expected);
  // Enter must not reach "default": only "accept" is the dialog's default button.
  EXPECT_TRUE(dialog.btnAccept->isDefault());
  // With autoDefault off, the Default button does not become the Enter target when it has focus;
  // isDefault on Accept alone would not prevent that.
  EXPECT_FALSE(dialog.btnDefault->autoDefault());
}

// Fields left untouched keep their Stored() values, which the expected copy of Stored() checks
// alongside the five that change.
TEST_F(ClientConfigTest, AcceptTakesTheTypedValues) {
  TfrmClientConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  dialog.ShowProfileName(true);
  dialog.show();
  dialog.edProfileName->setText("Renamed");
  dialog.edServerName->setText("other-host");
  dialog.edPort->setText("6001");
  dialog.cbEncryption->setCurrentText("AES");  // not an item: taken as typed
  dialog.cbCompression->setChecked(true);
  dialog.rbHTTP->click();
  dialog.btnAccept->click();

  // result() is Accepted only when the dialog closed through accept, so the click did not stop at
  // a refusal.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  TClientConfig expected = Stored();
  expected.ProfileName = "Renamed";
  expected.ServerName = "other-host";
  expected.Port = 6001;
  expected.EncryptionMethod = "AES";
  expected.UseCompression = 1;
  expected.ServerProtocol = "HTTP";
  EXPECT_EQ(dialog.GetConfig(), expected);
}

// Each case tries to accept twice, first with the button and then with Enter in the port box, so
// each case expects its box twice.
TEST_F(ClientConfigTest, AcceptRefusesABadPortAndKeepsConfig) {
  struct Case {
    const char* port;
    const char* name;
    QString box;
    QMessageBox::Icon icon;
  };
  // Ports 0 and -6000 fail the range check; 6000 passes it but the backslash in the name is
  // refused; the last three cannot be converted at all, 99999999999 because it is too large for
  // the conversion.
  const Case cases[] = {
      {"0", "Prod", kPortWarning, QMessageBox::Warning},
      {"-6000", "Prod", kPortWarning, QMessageBox::Warning},
      {"6000", "Prod\\Test",
       "A profile name cannot contain a backslash (\\).\nPlease choose another name.",
       QMessageBox::Warning},
      // No number: the conversion's own message, in the application's error box.
      {"60o0", "Prod", "'60o0' is not a valid integer value", QMessageBox::Critical},
      {"", "Prod", "'' is not a valid integer value", QMessageBox::Critical},
      {"99999999999", "Prod", "'99999999999' is not a valid integer value", QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    TfrmClientConfig dialog(nullptr);
    dialog.LoadConfig(Stored());
    dialog.ShowProfileName(true);
    // Created before RunModal so it records the boxes from both accept attempts.
    MessageBoxCatcher catcher;
    bool open_after_accept = false;
    bool port_selected = false;
    // The lambda runs inside the dialog's modal loop; what it sees is copied into locals, because
    // the checks after RunModal run once the dialog has closed.
    const int result = RunModal(dialog, [&] {
      dialog.edServerName->setText("changed");
      dialog.edProfileName->setText(c.name);
      dialog.edPort->setText(c.port);
      ClickThroughWindow(dialog.btnAccept);
      open_after_accept = dialog.isVisible();
      // Read right after the first refused accept. For the empty port, both texts are empty, so
      // only the focus decides.
      port_selected = dialog.focusWidget() == dialog.edPort &&
                      dialog.edPort->selectedText() == dialog.edPort->text();
      // Enter in the port box is the same accept.
      KeyThroughWindow(dialog.edPort, Qt::Key_Return);
      // ANDed with the first reading, so the dialog closing after either attempt fails the case.
      open_after_accept = open_after_accept && dialog.isVisible();
      // Cancel ends the modal loop, which is why RunModal returns Rejected for every case.
      ClickThroughWindow(dialog.btnCancel);
    });
    EXPECT_TRUE(open_after_accept) << c.port;
    // A port that is no number is selected for typing over.
    if (c.icon == QMessageBox::Critical) {
      EXPECT_TRUE(port_selected) << c.port;
    }
    EXPECT_EQ(result, QDialog::Rejected) << c.port;
    // Two identical texts, one box per accept attempt.
    EXPECT_EQ(catcher.Texts(), QStringList({c.box, c.box})) << c.port;
    for (const auto& box : catcher.boxes) {
      EXPECT_EQ(box.icon, c.icon) << c.port;
      if (c.icon == QMessageBox::Critical) {
        // Only conversion errors are expected to carry kProgramTitle; the warnings' titles are not
        // checked.
        EXPECT_EQ(box.title, kProgramTitle) << c.port;
      }
    }
    // The server name was set to "changed" before both refused accepts, yet GetConfig still
    // returns Stored(), so a refused accept takes nothing from the fields.
    EXPECT_EQ(dialog.GetConfig(), Stored()) << c.port;
  }
}

// Each case loads a pair of protocol texts, checks which radio buttons show it, and then accepts
// without touching them; pointer-to-member fields let one loop check a different button in each
// case.
TEST_F(ClientConfigTest, ChoicesTheUserCannotMakeAreShownAndKept) {
  struct Case {
    const char* protocol;
    const char* message;
    QRadioButton* TfrmClientConfig::*protocol_button;
    QRadioButton* TfrmClientConfig::*message_button;
  };
  const Case cases[] = {
      {"HTTP", "POST", &TfrmClientConfig::rbHTTP, &TfrmClientConfig::rbPost},
      {"TCP", "SOAP", &TfrmClientConfig::rbTCP, &TfrmClientConfig::rbSoap},
      {"UDP", "BIN", &TfrmClientConfig::rbUDP, &TfrmClientConfig::rbBin},
      // Unknown texts leave the design choice checked and pass through untouched.
      {"FTP", "XML", &TfrmClientConfig::rbHTTP, &TfrmClientConfig::rbBin},
  };
  for (const Case& c : cases) {
    TfrmClientConfig dialog(nullptr);
    TClientConfig config = Stored();
    config.ServerProtocol = c.protocol;
    config.MessageProtocol = c.message;
    dialog.LoadConfig(config);
    dialog.show();
    EXPECT_TRUE((dialog.*c.protocol_button)->isChecked()) << c.protocol;
    EXPECT_TRUE((dialog.*c.message_button)->isChecked()) << c.message;
    dialog.btnAccept->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Even the disabled UDP, POST and SOAP choices and the unknown FTP and XML come back verbatim,
    // so accepting does not rebuild these texts from the checked buttons.
    EXPECT_EQ(dialog.GetConfig().ServerProtocol, c.protocol);
    EXPECT_EQ(dialog.GetConfig().MessageProtocol, c.message);
  }
}

// Unticking the box hides the proxy button, but the accepted profile keeps the server, port, user
// and password; only UseProxy becomes 0.
TEST_F(ClientConfigTest, ProxyCheckBoxHidesTheButtonButKeepsTheProxyValues) {
  TfrmClientConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  dialog.show();
  dialog.cbUseProxy->click();
  EXPECT_FALSE(dialog.btnProxyConfig->isVisible());
  dialog.btnAccept->click();
  TClientConfig expected = Stored();
  expected.UseProxy = 0;
  EXPECT_EQ(dialog.GetConfig(), expected);

  // Ticked again after the accept, GetConfig reports UseProxy 1 at once, without another accept.
  dialog.cbUseProxy->click();
  EXPECT_FALSE(dialog.btnProxyConfig->isHidden());
  EXPECT_TRUE(dialog.btnProxyConfig->isEnabled());
  EXPECT_EQ(dialog.GetConfig().UseProxy, 1);
}

// frmProxyConfig points at the proxy dialog while it is open and is null once it closes, after
// both cancel and accept.
TEST_F(ClientConfigTest, ProxyDialogChangesConfigOnlyWhenAccepted) {
  TfrmClientConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  dialog.show();

  ModalScript cancel;
  cancel.On<TfrmProxyConfig>([](TfrmProxyConfig& proxy) {
    EXPECT_EQ(frmProxyConfig.data(), &proxy);
    // Text typed before Cancel must not reach the profile; the next check compares it with
    // Stored().
    proxy.edProxyServer->setText("ignored");
    proxy.btnCancel->click();
  });
  dialog.btnProxyConfig->click();
  EXPECT_TRUE(cancel.Done());
  EXPECT_EQ(dialog.GetConfig(), Stored());
  EXPECT_TRUE(frmProxyConfig.isNull());

  ModalScript accept;
  accept.On<TfrmProxyConfig>([](TfrmProxyConfig& proxy) {
    // The dialog opens with the profile's proxy values, including the password, because Stored()
    // allows saving it.
    EXPECT_EQ(proxy.edProxyServer->text(), "proxy");
    EXPECT_EQ(proxy.edProxyPassword->text(), "pw");
    proxy.edProxyServer->setText("proxy2");
    proxy.edProxyPort->setText("8080");
    proxy.edProxyUser->setText("ann");
    proxy.edProxyPassword->setText("secret");
    // Unticked, so the expected profile has AllowSavingProxyPassword 0 while still holding the
    // typed password.
    proxy.cbAllowSavingPassword->setChecked(false);
    proxy.btnAccept->click();
  });
  dialog.btnProxyConfig->click();
  EXPECT_TRUE(accept.Done());
  TClientConfig expected = Stored();
  expected.ProxyServer = "proxy2";
  expected.ProxyPort = 8080;
  expected.ProxyUser = "ann";
  expected.ProxyPassword = "secret";
  expected.AllowSavingProxyPassword = 0;
  EXPECT_EQ(dialog.GetConfig(), expected);
  EXPECT_TRUE(frmProxyConfig.isNull());
}

// A proxy port that is no number, typed by a user in the proxy dialog run from the
// configuration dialog: both stay open, the error box shows the conversion's message, and
// nothing reaches the profile until the port is put right.
TEST_F(ClientConfigTest, ABadProxyPortIsShownAndNothingIsTakenOver) {
  TfrmClientConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  MessageBoxCatcher catcher;
  bool proxy_open_after_error = false;
  bool typed_values_kept = false;
  TClientConfig config_after_error;
  TClientConfig config_after_fix;
  ModalScript script;
  // The first accept, with "80a", must fail and leave the proxy dialog open with its typed fields;
  // then the port is corrected and accepted.
  script.On<TfrmProxyConfig>([&](TfrmProxyConfig& proxy) {
    // Waits until the proxy window is active, so the clicks that follow go through it as a user's
    // would.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&proxy));
    proxy.edProxyServer->setText("proxy3");
    proxy.edProxyPort->setText("80a");
    proxy.edProxyUser->setText("ann");
    ClickThroughWindow(proxy.btnAccept);
    proxy_open_after_error = proxy.isVisible();
    typed_values_kept =
        proxy.edProxyServer->text() == "proxy3" && proxy.edProxyUser->text() == "ann";
    // Read from the outer dialog while the proxy dialog is still open: the failed accept has
    // passed nothing on.
    config_after_error = dialog.GetConfig();
    proxy.edProxyPort->setText("8080");
    ClickThroughWindow(proxy.btnAccept);
  });
  bool config_open = false;
  const int result = RunModal(dialog, [&] {
    ClickThroughWindow(dialog.btnProxyConfig);
    config_open = dialog.isVisible();
    // Read after the proxy dialog closed and before the outer Cancel: the proxy accept already
    // shows in GetConfig, with no outer accept.
    config_after_fix = dialog.GetConfig();
    ClickThroughWindow(dialog.btnCancel);
  });
  EXPECT_TRUE(script.Done());
  // A single box: the second accept, with 8080, raises none.
  EXPECT_EQ(catcher.Texts(), QStringList{"'80a' is not a valid integer value"});
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].title, kProgramTitle);
  EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(proxy_open_after_error);
  EXPECT_TRUE(typed_values_kept);
  EXPECT_EQ(config_after_error, Stored());
  EXPECT_TRUE(config_open);
  TClientConfig fixed = Stored();
  fixed.ProxyServer = "proxy3";
  fixed.ProxyPort = 8080;
  fixed.ProxyUser = "ann";
  EXPECT_EQ(config_after_fix, fixed);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(frmProxyConfig.isNull());
}

// TLS is switched on with its check box, and the CA file comes from the file chooser; the
// key pin is typed. Everything goes through the dialog's window as a user's clicks would.
TEST_F(ClientConfigTest, TlsIsSwitchedOnAndTheCaFileChosen) {
  // other.pem is loaded as the current CA file, so the chooser should open in its folder; the .crt
  // file is the one picked later.
  const QString folder = config_dir_.path() + "/certs";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString ca = folder + "/tovra-umserver.crt";
  for (const QString& path : {ca, folder + "/other.pem"}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN CERTIFICATE-----\n");
  }
  TfrmClientConfig dialog(nullptr);
  TClientConfig loaded = Stored();
  loaded.TLSCAFile = folder + "/other.pem";
  dialog.LoadConfig(loaded);

  bool rows_enabled = false;
  QString chooser_folder;
  QString after_cancel;
  // Two handlers for the two clicks that open the chooser: the first cancels, the second picks the
  // file.
  ModalScript choose;
  choose.On<QFileDialog>([&](QFileDialog& chooser) {
    // It opens where the typed file is; cancelling leaves the typed name alone.
    chooser_folder = chooser.directory().absolutePath();
    chooser.reject();
  });
  choose.On<QFileDialog>([&](QFileDialog& chooser) {
    // Picked in the chooser and taken with Enter, as a user does.
    chooser.selectFile(ca);
    // fileNameEdit is the object name of the name field in Qt's own file dialog; Enter there
    // accepts the selection, as a user's Enter does.
    auto* name = chooser.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    KeyThroughWindow(name, Qt::Key_Return);
  });
  const int result = RunModal(dialog, [&] {
    ClickThroughWindow(dialog.cbUseTLS);
    rows_enabled = dialog.edTLSCAFile->isEnabled() && dialog.btnTLSCAFile->isEnabled() &&
                   dialog.edTLSPinnedKey->isEnabled();
    ClickThroughWindow(dialog.btnTLSCAFile);
    after_cancel = dialog.edTLSCAFile->text();
    ClickThroughWindow(dialog.btnTLSCAFile);
    // The spaces around the pin do not reach the profile: the expected value is kPin alone.
    dialog.edTLSPinnedKey->setText(QString(" ") + kPin + " ");
    ClickThroughWindow(dialog.btnAccept);
  });
  EXPECT_TRUE(choose.Done());
  EXPECT_TRUE(rows_enabled);
  EXPECT_EQ(chooser_folder, folder);
  EXPECT_EQ(after_cancel, folder + "/other.pem");
  EXPECT_EQ(result, QDialog::Accepted);
  // Only UseTLS, the CA path and the pin differ from Stored(), whose TCP protocol is accepted with
  // TLS on.
  TClientConfig expected = Stored();
  expected.UseTLS = 1;
  expected.TLSCAFile = ca;
  expected.TLSPinnedKey = kPin;
  EXPECT_EQ(dialog.GetConfig(), expected);

  // Switched off again, the rows go grey and keep their values for the next time.
  TfrmClientConfig again(nullptr);
  // A fresh dialog loaded with TLS on starts with the rows enabled.
  again.LoadConfig(expected);
  again.show();
  EXPECT_TRUE(again.edTLSCAFile->isEnabled());
  again.cbUseTLS->click();
  EXPECT_FALSE(again.edTLSCAFile->isEnabled());
  EXPECT_FALSE(again.edTLSPinnedKey->isEnabled());
  // Accepted with TLS off, the path and pin stay exactly as they were.
  again.btnAccept->click();
  expected.UseTLS = 0;
  EXPECT_EQ(again.GetConfig(), expected);
}

// With TLS on, settings that could never connect are refused on accept, each with its own
// reason; the dialog stays open and nothing is taken over. With TLS off they pass unchecked.
TEST_F(ClientConfigTest, AcceptRefusesTlsSettingsThatCannotWork) {
  struct Case {
    const char* protocol;
    const char* ca_file;
    const char* pin;
    const char* box;  // the start of the warning
  };
  // One broken rule per case: UDP transport, a CA file that does not exist, a pin with the prefix
  // but too short, and a pin without the prefix, for which only the warning's start is checked.
  const Case cases[] = {
      {"UDP", "", "", "UDP cannot use TLS."},
      {"HTTP", "/no/such/ca.pem", "", "The CA file /no/such/ca.pem does not exist."},
      {"TCP", "", "sha256//too-short=", "The pinned key \"sha256//too-short=\" is not a SHA-256"},
      {"TCP", "", "4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY=", "The pinned key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.ca_file + " " + c.pin);
    TClientConfig loaded = Stored();
    loaded.ServerProtocol = c.protocol;
    // TLS on and both fields cleared in the loaded profile, so each case's typed values are the
    // only ones present.
    loaded.UseTLS = 1;
    loaded.TLSCAFile.clear();
    loaded.TLSPinnedKey.clear();
    TfrmClientConfig dialog(nullptr);
    dialog.LoadConfig(loaded);
    MessageBoxCatcher catcher;
    bool open_after_accept = false;
    const int result = RunModal(dialog, [&] {
      dialog.edTLSCAFile->setText(c.ca_file);
      dialog.edTLSPinnedKey->setText(c.pin);
      ClickThroughWindow(dialog.btnAccept);
      open_after_accept = dialog.isVisible();
      ClickThroughWindow(dialog.btnCancel);
    });
    EXPECT_TRUE(open_after_accept);
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_TRUE(catcher.boxes[0].text.startsWith(c.box)) << catcher.boxes[0].text.toStdString();
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
    // Compared with loaded, not Stored(): after the refusal, the fields are still empty as loaded,
    // and the typed values are not taken.
    EXPECT_EQ(dialog.GetConfig(), loaded);

    // The same values with TLS off are kept as typed.
    TfrmClientConfig off(nullptr);
    // The same profile with UseTLS 0 accepts the bad values as typed.
    loaded.UseTLS = 0;
    off.LoadConfig(loaded);
    off.show();
    off.edTLSCAFile->setText(c.ca_file);
    off.edTLSPinnedKey->setText(c.pin);
    off.btnAccept->click();
    EXPECT_EQ(off.result(), QDialog::Accepted);
    EXPECT_EQ(off.GetConfig().TLSCAFile, c.ca_file);
    EXPECT_EQ(off.GetConfig().TLSPinnedKey, c.pin);
  }
}

using ProxyConfigTest = DialogTest;

// Only a stored flag of exactly 1 shows the password and ticks the box; 0 and 2 both blank it, and
// 2 comes back as 0.
TEST_F(ProxyConfigTest, PasswordIsShownOnlyWhenItMayBeSaved) {
  for (std::int32_t allow : {1, 0, 2}) {
    TfrmProxyConfig dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "proxy configuration");
    EXPECT_EQ(dialog.size(), QSize(246, 230));
    EXPECT_EQ(dialog.edProxyPassword->echoMode(), QLineEdit::Password);
    TClientConfig config = Stored();
    config.AllowSavingProxyPassword = allow;
    dialog.LoadConfig(config);
    EXPECT_EQ(dialog.edProxyServer->text(), "proxy");
    EXPECT_EQ(dialog.edProxyPort->text(), "3128");
    EXPECT_EQ(dialog.edProxyUser->text(), "jo");
    EXPECT_EQ(dialog.edProxyPassword->text(), allow == 1 ? "pw" : "") << allow;
    EXPECT_EQ(dialog.cbAllowSavingPassword->isChecked(), allow == 1) << allow;
    // Accepting as shown: the other fields of the profile pass through.
    TClientConfig expected = config;
    expected.ProxyPassword = allow == 1 ? "pw" : "";
    expected.AllowSavingProxyPassword = allow == 1 ? 1 : 0;
    // Called without clicking Accept, GetConfig builds the profile from the fields as shown.
    EXPECT_EQ(dialog.GetConfig(), expected);
  }
}

// GetConfig throws ConversionError for a port that is no number, and Config still equals Stored(),
// so "proxy3" was not taken either.
TEST_F(ProxyConfigTest, GetConfigRaisesForABadPortAndKeepsConfig) {
  TfrmProxyConfig dialog(nullptr);
  dialog.LoadConfig(Stored());
  dialog.edProxyServer->setText("proxy3");
  dialog.edProxyPort->setText("80a");
  EXPECT_THROW(dialog.GetConfig(), ConversionError);
  EXPECT_EQ(dialog.Config, Stored());
}

// The outputs start as "stale" and -1, so each case shows both are overwritten, even with an empty
// server and 0.
TEST(ParseProxySettingTest, SplitsHostAndPort) {
  struct Case {
    const char* text;
    const char* server;
    std::int32_t port;
  };
  // A host without a port gives empty and 0 for both, a scheme and trailing slash are stripped,
  // and in a per-scheme list only the http entry counts, matched regardless of case:
  // "https=secure:443;HTTP=web:8000" gives web and 8000, and a list with no http entry gives empty
  // and 0.
  const Case cases[] = {
      {"proxy.example:3128", "proxy.example", 3128},
      {"10.0.0.1:8080", "10.0.0.1", 8080},
      {"proxy.example", "", 0},
      {"", "", 0},
      {"proxy:abc", "proxy", 0},
      {"proxy:", "proxy", 0},
      {"http://proxy:3128", "proxy", 3128},
      {"http://proxy:3128/", "proxy", 3128},
      {"http=web:80;https=secure:443;ftp=files:21", "web", 80},
      {"https=secure:443;HTTP=web:8000", "web", 8000},
      {"http=http://web:81", "web", 81},
      {"https=secure:443;ftp=files:21", "", 0},
  };
  for (const Case& c : cases) {
    QString server = "stale";
    std::int32_t port = -1;
    ParseProxySetting(c.text, server, port);
    EXPECT_EQ(server, c.server) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// All six variables are cleared first, so settings from the machine running the test cannot change
// what BitBtn1 reads.
TEST_F(ProxyConfigTest, StandardSettingsFillServerAndPortOnly) {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  TfrmProxyConfig dialog(nullptr);
  dialog.LoadConfig(Stored());

  setenv("http_proxy", "http://system-proxy.test:3129", 1);
  // Clicking BitBtn1 fills the server and port from http_proxy and leaves the user and password as
  // they were loaded.
  dialog.BitBtn1->click();
  EXPECT_EQ(dialog.edProxyServer->text(), "system-proxy.test");
  EXPECT_EQ(dialog.edProxyPort->text(), "3129");
  EXPECT_EQ(dialog.edProxyUser->text(), "jo");
  EXPECT_EQ(dialog.edProxyPassword->text(), "pw");

  // With the variable unset, the fields are cleared to empty and 0, not left at the previous
  // values.
  unsetenv("http_proxy");
  dialog.BitBtn1->click();
  EXPECT_EQ(dialog.edProxyServer->text(), "");
  EXPECT_EQ(dialog.edProxyPort->text(), "0");
}

}  // namespace
