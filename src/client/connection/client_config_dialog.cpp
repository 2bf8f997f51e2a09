/*
 * Builds and runs the connection-profile dialog. CreateControls makes every widget, lays them out
 * and wires each signal to one handler, and FormCreate then sets the starting visibility and
 * height. The caller hands a profile to LoadConfig, which copies it into Config and mirrors it
 * into the widgets. The radio buttons and the proxy and TLS boxes write their choice back into
 * Config as they change, while the typed fields reach Config only in btnAcceptClick, after
 * validation. The caller reads the result with GetConfig after exec returns.
 */
#include "client/connection/client_config_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "client/connection/proxy_config_dialog.h"
#include "remoting/errors.h"
#include "remoting/tls.h"

namespace tovra::client {

namespace {

// The width is fixed at the end of CreateControls; FormCreate and ShowProfileName apply the
// heights below, the taller one only while the profile-name row is shown.
constexpr int kClientWidth = 322;
// Height without and with the profile-name row.
constexpr int kHeight = 300;
constexpr int kHeightWithProfileName = 330;

QFrame* NewPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameShape(QFrame::NoFrame);
  return panel;
}

}  // namespace

// The controls must exist before FormCreate hides the profile row and matches the proxy button and
// TLS rows to their boxes.
TfrmClientConfig::TfrmClientConfig(QWidget* owner) : QDialog(owner) {
  CreateControls();
  FormCreate();
}

void TfrmClientConfig::CreateControls() {
  setWindowTitle(QStringLiteral("TOVRA! \u00AE Configuration"));
  // CustomizeWindowHint with only the title and close hints leaves out the minimise and maximise
  // buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  // Profile name.
  pnlProfileName = NewPanel(this);
  lblProfileName = new QLabel(QStringLiteral("Profile Name:"), pnlProfileName);
  edProfileName = new QLineEdit(pnlProfileName);
  lblProfileName->setBuddy(edProfileName);

  // Server.
  Panel3 = NewPanel(this);
  lblServerName = new QLabel(QStringLiteral("Servername:"), Panel3);
  edServerName = new QLineEdit(Panel3);
  lblServerName->setBuddy(edServerName);
  buMoreOptions = new QPushButton(QStringLiteral("more options"), Panel3);
  // Stays disabled; its handler only forwards to OnMoreOptions.
  buMoreOptions->setEnabled(false);
  buMoreOptions->setAutoDefault(false);

  // Protocol, port and proxy.
  pnlServerProtocol = NewPanel(this);
  lblServerProtocol = new QLabel(QStringLiteral("Protocol:"), pnlServerProtocol);
  rbHTTP = new QRadioButton(QStringLiteral("HTTP"), pnlServerProtocol);
  // HTTP and BIN are checked here so that each group has a choice before any profile is loaded;
  // LoadConfig changes them only for values it recognises.
  rbHTTP->setChecked(true);
  rbTCP = new QRadioButton(QStringLiteral("TCP"), pnlServerProtocol);
  rbUDP = new QRadioButton(QStringLiteral("UDP"), pnlServerProtocol);
  // UDP, POST and SOAP are disabled so the user cannot pick them, but LoadConfig still checks them
  // for a profile that names them.
  rbUDP->setEnabled(false);
  lblPort = new QLabel(QStringLiteral("Port:"), pnlServerProtocol);
  // Starts at 0, which btnAcceptClick refuses, so a dialog with no loaded profile cannot be
  // accepted without a port being typed.
  edPort = new QLineEdit(QStringLiteral("0"), pnlServerProtocol);
  lblPort->setBuddy(edPort);
  cbUseProxy = new QCheckBox(QStringLiteral("use  proxy:"), pnlServerProtocol);
  // The caption stands left of the box.
  cbUseProxy->setLayoutDirection(Qt::RightToLeft);
  btnProxyConfig = new QToolButton(pnlServerProtocol);
  btnProxyConfig->setText(QStringLiteral("..."));
  btnProxyConfig->setToolTip(QStringLiteral("set proxy configuration"));
  // Hiding the button must not shift the row.
  QSizePolicy keep_place = btnProxyConfig->sizePolicy();
  keep_place.setRetainSizeWhenHidden(true);
  btnProxyConfig->setSizePolicy(keep_place);

  // Message kind.
  pnlMessageProtocol = NewPanel(this);
  pnlMessageProtocol->setFrameShape(QFrame::StyledPanel);
  lblMessageProtocol = new QLabel(QStringLiteral("Message:"), pnlMessageProtocol);
  rbBin = new QRadioButton(QStringLiteral("BIN"), pnlMessageProtocol);
  rbBin->setChecked(true);
  rbPost = new QRadioButton(QStringLiteral("POST"), pnlMessageProtocol);
  rbPost->setEnabled(false);
  rbSoap = new QRadioButton(QStringLiteral("SOAP"), pnlMessageProtocol);
  rbSoap->setEnabled(false);

  // Encryption and compression.
  Panel4 = NewPanel(this);
  Label1 = new QLabel(QStringLiteral("Encryption:"), Panel4);
  cbEncryption = new QComboBox(Panel4);
  cbEncryption->setEditable(true);
  // A typed name is taken as typed and never added to the list.
  cbEncryption->setInsertPolicy(QComboBox::NoInsert);
  cbEncryption->addItems({QStringLiteral("DES"), QStringLiteral("Blowfish"),
                          QStringLiteral("TwoFish"), QStringLiteral("Rijndael"),
                          QStringLiteral("None")});
  cbEncryption->setCurrentText(QStringLiteral("None"));
  Label1->setBuddy(cbEncryption);
  cbCompression = new QCheckBox(QStringLiteral("Use Compression"), Panel4);
  cbCompression->setChecked(true);

  // TLS: on/off, then how the server is checked.
  pnlTLS = NewPanel(this);
  pnlTLS->setFrameShape(QFrame::StyledPanel);
  cbUseTLS = new QCheckBox(QStringLiteral("Use TLS (HTTP and TCP)"), pnlTLS);
  cbUseTLS->setToolTip(
      QStringLiteral("Encrypts the connection and checks the server's "
                     "certificate. UDP cannot use TLS."));
  lblTLSCAFile = new QLabel(QStringLiteral("CA file:"), pnlTLS);
  edTLSCAFile = new QLineEdit(pnlTLS);
  edTLSCAFile->setPlaceholderText(QStringLiteral("the system's authorities"));
  edTLSCAFile->setToolTip(QStringLiteral(
      "PEM file of the authority that issued the server's certificate, or of the server's "
      "self-signed certificate. Empty: the authorities this computer trusts."));
  lblTLSCAFile->setBuddy(edTLSCAFile);
  btnTLSCAFile = new QToolButton(pnlTLS);
  btnTLSCAFile->setText(QStringLiteral("..."));
  btnTLSCAFile->setToolTip(QStringLiteral("choose the CA file"));
  lblTLSPinnedKey = new QLabel(QStringLiteral("Key pin:"), pnlTLS);
  edTLSPinnedKey = new QLineEdit(pnlTLS);
  edTLSPinnedKey->setPlaceholderText(QStringLiteral("sha256//... (optional)"));
  edTLSPinnedKey->setToolTip(QStringLiteral(
      "The server's public key as tovra-umserver tls-selfsigned prints it. With a pin and no "
      "CA file the pin alone identifies the server."));
  lblTLSPinnedKey->setBuddy(edTLSPinnedKey);

  // Buttons. Only "accept" answers Enter: "default" would throw the typed values away.
  Panel1 = NewPanel(this);
  btnDefault = new QPushButton(QStringLiteral("default"), Panel1);
  btnDefault->setAutoDefault(false);
  btnCancel = new QPushButton(QStringLiteral("cancel"), Panel1);
  btnCancel->setAutoDefault(false);
  btnAccept = new QPushButton(QStringLiteral("accept"), Panel1);
  btnAccept->setDefault(true);

  // Layouts. The labels of the first column share one width so the edit boxes line up.
  const int label_width =
      std::max({lblProfileName->sizeHint().width(), lblServerName->sizeHint().width(),
                Label1->sizeHint().width(), lblTLSCAFile->sizeHint().width(),
                lblTLSPinnedKey->sizeHint().width()});
  // All five labels count towards the maximum, but only these three get it in full; the two TLS
  // labels get their width further down.
  for (QLabel* label : {lblProfileName, lblServerName, Label1}) {
    label->setFixedWidth(label_width);
  }

  auto* profile_row = new QHBoxLayout(pnlProfileName);
  profile_row->setContentsMargins(0, 0, 0, 0);
  profile_row->addWidget(lblProfileName);
  profile_row->addWidget(edProfileName, 1);

  auto* server_row = new QHBoxLayout(Panel3);
  server_row->setContentsMargins(0, 0, 0, 0);
  server_row->addWidget(lblServerName);
  server_row->addWidget(edServerName, 1);
  server_row->addWidget(buMoreOptions);

  auto* protocol_grid = new QGridLayout(pnlServerProtocol);
  protocol_grid->setContentsMargins(0, 0, 0, 0);
  protocol_grid->addWidget(lblServerProtocol, 0, 0);
  auto* protocol_buttons = new QHBoxLayout;
  protocol_buttons->addWidget(rbHTTP);
  protocol_buttons->addWidget(rbTCP);
  protocol_buttons->addWidget(rbUDP);
  protocol_buttons->addStretch();
  protocol_grid->addLayout(protocol_buttons, 0, 1);
  protocol_grid->addWidget(lblPort, 1, 0);
  auto* port_row = new QHBoxLayout;
  // Keeps the port box narrow; the stretch after it takes the rest of the row.
  edPort->setMaximumWidth(70);
  port_row->addWidget(edPort);
  port_row->addStretch();
  protocol_grid->addLayout(port_row, 1, 1);
  auto* proxy_row = new QHBoxLayout;
  proxy_row->addWidget(cbUseProxy);
  proxy_row->addWidget(btnProxyConfig);
  proxy_row->addStretch();
  // The proxy row spans both grid columns, so its check box starts at the label column.
  protocol_grid->addLayout(proxy_row, 2, 0, 1, 2);

  auto* message_column = new QVBoxLayout(pnlMessageProtocol);
  message_column->setContentsMargins(6, 4, 6, 4);
  message_column->setSpacing(2);
  message_column->addWidget(lblMessageProtocol);
  message_column->addWidget(rbBin);
  message_column->addWidget(rbPost);
  message_column->addWidget(rbSoap);

  auto* protocol_row = new QHBoxLayout;
  // The server panel takes all spare width; the framed message column keeps its natural width.
  protocol_row->addWidget(pnlServerProtocol, 1);
  protocol_row->addWidget(pnlMessageProtocol);

  auto* encryption_row = new QHBoxLayout(Panel4);
  encryption_row->setContentsMargins(0, 0, 0, 0);
  encryption_row->addWidget(Label1);
  encryption_row->addWidget(cbEncryption, 1);
  encryption_row->addWidget(cbCompression);

  // The TLS panel has a frame and margins of its own: its labels are narrower by those.
  auto* tls_grid = new QGridLayout(pnlTLS);
  tls_grid->setContentsMargins(6, 4, 6, 4);
  tls_grid->setVerticalSpacing(4);
  tls_grid->addWidget(cbUseTLS, 0, 0, 1, 3);
  for (QLabel* label : {lblTLSCAFile, lblTLSPinnedKey}) {
    label->setFixedWidth(label_width - 6);
  }
  tls_grid->addWidget(lblTLSCAFile, 1, 0);
  tls_grid->addWidget(edTLSCAFile, 1, 1);
  tls_grid->addWidget(btnTLSCAFile, 1, 2);
  tls_grid->addWidget(lblTLSPinnedKey, 2, 0);
  tls_grid->addWidget(edTLSPinnedKey, 2, 1, 1, 2);
  // Column 1 takes all spare width, so the edit boxes stretch while the "..." button keeps its
  // size.
  tls_grid->setColumnStretch(1, 1);

  auto* button_row = new QHBoxLayout(Panel1);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->addWidget(btnDefault);
  button_row->addStretch();
  button_row->addWidget(btnCancel);
  button_row->addWidget(btnAccept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(pnlProfileName);
  layout->addWidget(Panel3);
  layout->addLayout(protocol_row);
  layout->addWidget(Panel4);
  layout->addWidget(pnlTLS);
  // The stretch sits above the buttons, so they stay at the bottom when the height grows for the
  // profile row.
  layout->addStretch();
  layout->addWidget(Panel1);

  setFixedWidth(kClientWidth);

  for (QRadioButton* button : {rbHTTP, rbTCP, rbUDP}) {
    // toggled also fires for the button that loses the check; filtering on checked runs the
    // handler once per change, for the newly chosen button.
    connect(button, &QRadioButton::toggled, this, [this, button](bool checked) {
      if (checked)
        rbProtocolClick(button);
    });
  }
  for (QRadioButton* button : {rbBin, rbPost, rbSoap}) {
    connect(button, &QRadioButton::toggled, this, [this, button](bool checked) {
      if (checked)
        rbMessageClick(button);
    });
  }
  // toggled, not clicked, so a state set from code in LoadConfig also runs the handler.
  connect(cbUseProxy, &QCheckBox::toggled, this, [this] { cbUseProxyClick(); });
  connect(btnProxyConfig, &QToolButton::clicked, this, [this] { btnProxyConfigClick(); });
  connect(cbUseTLS, &QCheckBox::toggled, this, [this] { cbUseTLSClick(); });
  connect(btnTLSCAFile, &QToolButton::clicked, this, [this] { btnTLSCAFileClick(); });
  connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
  connect(btnAccept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(buMoreOptions, &QPushButton::clicked, this, [this] { buMoreOptionsClick(); });
}

void TfrmClientConfig::FormCreate() {
  // Hidden until a caller asks for it with ShowProfileName; the short fixed height matches this.
  pnlProfileName->hide();
  setFixedHeight(kHeight);
  // The proxy button follows the check box, also before any profile is loaded.
  btnProxyConfig->setVisible(cbUseProxy->isChecked());
  btnProxyConfig->setEnabled(cbUseProxy->isChecked());
  ShowTLSRows(cbUseTLS->isChecked());
}

void TfrmClientConfig::ShowTLSRows(bool use_tls) {
  // Only the enabled state changes. The rows stay in place and keep their text while TLS is off,
  // and btnAcceptClick does not validate them then.
  for (QWidget* widget : std::initializer_list<QWidget*>{lblTLSCAFile, edTLSCAFile, btnTLSCAFile,
                                                         lblTLSPinnedKey, edTLSPinnedKey}) {
    widget->setEnabled(use_tls);
  }
}

void TfrmClientConfig::ShowProfileName(bool show) {
  pnlProfileName->setVisible(show);
  if (show) {
    setFixedHeight(kHeightWithProfileName);
  } else {
    // Both height limits are lifted before resizing; under the fixed height set by FormCreate or
    // an earlier show, resize would be clamped.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width(), kHeightWithProfileName);
  }
  update();
}

void TfrmClientConfig::LoadConfig(const TClientConfig& config) {
  // Config is replaced first, so the handlers fired by the setChecked calls below write back
  // values it already holds. Fields with no control here, such as the proxy settings, are carried
  // along and returned by GetConfig.
  Config = config;
  edServerName->setText(Config.ServerName);
  edProfileName->setText(Config.ProfileName);
  // Show long names from their start.
  edServerName->setCursorPosition(0);
  edProfileName->setCursorPosition(0);
  cbEncryption->setCurrentText(Config.EncryptionMethod);
  // The port shows as decimal text, which btnAcceptClick parses back; 6000 round-trips as "6000".
  edPort->setText(QString::number(Config.Port));

  // Checking a button runs its handler, which writes back the value just loaded.
  if (Config.MessageProtocol == u"BIN") {
    rbBin->setChecked(true);
  } else if (Config.MessageProtocol == u"SOAP") {
    rbSoap->setChecked(true);
  } else if (Config.MessageProtocol == u"POST") {
    rbPost->setChecked(true);
  }
  // ReadClientConfig upper-cases these names, so a stored "http" still matches here. A text that
  // matches none of the three checks no button, so the earlier button stays checked while Config
  // keeps the loaded text.
  if (Config.ServerProtocol == u"HTTP") {
    rbHTTP->setChecked(true);
  } else if (Config.ServerProtocol == u"TCP") {
    rbTCP->setChecked(true);
  } else if (Config.ServerProtocol == u"UDP") {
    rbUDP->setChecked(true);
  }
  cbCompression->setChecked(Config.UseCompression == 1);
  cbUseProxy->setChecked(Config.UseProxy == 1);
  // setChecked emits toggled only on a change, so the button is set here directly for the case
  // where the box already had the loaded state.
  btnProxyConfig->setVisible(Config.UseProxy == 1);
  btnProxyConfig->setEnabled(Config.UseProxy == 1);
  // A long path shows its end: the file's name says more than the folders above it.
  edTLSCAFile->setText(Config.TLSCAFile);
  edTLSPinnedKey->setText(Config.TLSPinnedKey);
  edTLSPinnedKey->setCursorPosition(0);
  cbUseTLS->setChecked(Config.UseTLS == 1);
  // Called directly for the same reason: an unchanged check box emits no signal, so cbUseTLSClick
  // would not run.
  ShowTLSRows(Config.UseTLS == 1);
}

void TfrmClientConfig::rbProtocolClick(QRadioButton* sender) {
  // The button's caption is the stored value, so changing a caption changes what is saved and what
  // LoadConfig and btnAcceptClick compare against.
  Config.ServerProtocol = sender->text();
}

void TfrmClientConfig::rbMessageClick(QRadioButton* sender) {
  Config.MessageProtocol = sender->text();
}

void TfrmClientConfig::cbUseProxyClick() {
  const bool use_proxy = cbUseProxy->isChecked();
  // Stored as 1 or 0, the form that LoadConfig compares with == 1 and profile_store writes as
  // text.
  Config.UseProxy = use_proxy ? 1 : 0;
  btnProxyConfig->setVisible(use_proxy);
  btnProxyConfig->setEnabled(use_proxy);
}

void TfrmClientConfig::cbUseTLSClick() {
  Config.UseTLS = cbUseTLS->isChecked() ? 1 : 0;
  ShowTLSRows(cbUseTLS->isChecked());
}

void TfrmClientConfig::btnTLSCAFileClick() {
  // Qt's own dialog: the same on every desktop, and one the tests can drive.
  QFileDialog chooser(this, QStringLiteral("Choose the CA file"));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilters(
      {QStringLiteral("Certificates (*.pem *.crt *.cer)"), QStringLiteral("All files (*)")});
  const QFileInfo typed(edTLSCAFile->text().trimmed());
  // With an empty box the chooser keeps its own starting folder; otherwise it opens in the typed
  // file's folder with that file selected, and QFileInfo resolves a relative path against the
  // working directory.
  if (!edTLSCAFile->text().trimmed().isEmpty()) {
    chooser.setDirectory(typed.absolutePath());
    chooser.selectFile(typed.fileName());
  }
  // Cancel, or an accept with no file, leaves the typed text as it was.
  if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
    // The path is not checked here; btnAcceptClick checks that it exists when TLS is on.
    edTLSCAFile->setText(chooser.selectedFiles().constFirst());
  }
}

void TfrmClientConfig::btnProxyConfigClick() {
  // Owned here while shown; destroyed on every way out, errors included.
  auto dialog = std::make_unique<TfrmProxyConfig>(this);
  frmProxyConfig = dialog.get();
  dialog->LoadConfig(Config);
  if (dialog->exec() == QDialog::Accepted) {
    // Config is replaced whole by the proxy dialog's result; the typed fields are unaffected
    // because btnAcceptClick copies them into Config afterwards.
    Config = dialog->GetConfig();
  }
}

void TfrmClientConfig::btnDefaultClick() {
  TClientConfig defaults;
  // Starts from the defaults but keeps the typed profile name, so resetting never renames the
  // profile; the dialog stays open.
  SetDefaultConfig(defaults);
  defaults.ProfileName = edProfileName->text();
  // Every other field, proxy settings and TLS included, is replaced both in Config and in the
  // controls.
  LoadConfig(defaults);
}

void TfrmClientConfig::btnAcceptClick() {
  std::int32_t port = 0;
  try {
    // Example: "8080" gives 8080, while "", "80a" or "2147483648" throw ConversionError.
    port = StrToInt(edPort->text());
  } catch (const ConversionError&) {
    // The error box quotes only the text; the selection shows where it was typed.
    edPort->setFocus();
    edPort->selectAll();
    // Rethrowing leaves the method before any typed field reaches Config.
    throw;
  }
  // Also catches the starting "0" and any negative number such as "-1".
  if (port <= 0) {
    QMessageBox::warning(this, QStringLiteral("Warning"),
                         QStringLiteral("The port must be changed after the first start on "
                                        "this computer.\nPlease choose a port-number > 0."),
                         QMessageBox::Ok);
    return;
  }
  // The name becomes a key below the profiles key; a backslash would nest it inside
  // another profile, which a rename would then delete together with its old key.
  if (edProfileName->text().contains(u'\\')) {
    QMessageBox::warning(this, QStringLiteral("Warning"),
                         QStringLiteral("A profile name cannot contain a backslash (\\).\n"
                                        "Please choose another name."),
                         QMessageBox::Ok);
    return;
  }
  // Trimmed once and used both for the checks and for storing, so " ca.pem " is checked and saved
  // as "ca.pem".
  const QString ca_file = edTLSCAFile->text().trimmed();
  const QString pin = edTLSPinnedKey->text().trimmed();
  // With TLS off, the CA file and the pin are not checked but are still stored below.
  if (cbUseTLS->isChecked()) {
    // Config.ServerProtocol already holds the checked button's caption, because rbProtocolClick
    // writes it on every change.
    if (Config.ServerProtocol == u"UDP") {
      QMessageBox::warning(this, QStringLiteral("Warning"),
                           QStringLiteral("UDP cannot use TLS.\nPlease choose HTTP or TCP, or "
                                          "switch TLS off."),
                           QMessageBox::Ok);
      return;
    }
    // An empty box is allowed; a given name must be an existing file, so a folder is refused as
    // well.
    if (!ca_file.isEmpty() && !QFileInfo(ca_file).isFile()) {
      QMessageBox::warning(this, QStringLiteral("Warning"),
                           QStringLiteral("The CA file %1 does not exist.\nPlease choose the "
                                          "file again, or empty the box to use the authorities "
                                          "this computer trusts.")
                               .arg(ca_file),
                           QMessageBox::Ok);
      edTLSCAFile->setFocus();
      return;
    }
    if (!pin.isEmpty()) {
      try {
        // Called only to validate: any returned value is discarded, and a TlsError's message
        // becomes the warning text.
        remoting::ParsePin(pin.toStdString());
      } catch (const remoting::TlsError& error) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QString::fromUtf8(error.what()),
                             QMessageBox::Ok);
        edTLSPinnedKey->setFocus();
        edTLSPinnedKey->selectAll();
        return;
      }
    }
  }
  // Reached only when every check has passed. The CA file and the pin are stored trimmed, while
  // the server and profile names are stored as typed, spaces included.
  Config.Port = port;
  Config.ServerName = edServerName->text();
  Config.TLSCAFile = ca_file;
  Config.TLSPinnedKey = pin;
  Config.ProfileName = edProfileName->text();
  Config.EncryptionMethod = cbEncryption->currentText();
  Config.UseCompression = cbCompression->isChecked() ? 1 : 0;
  // exec then returns Accepted, and the caller reads the result through GetConfig.
  accept();
}

void TfrmClientConfig::btnCancelClick() {
  // Config still holds the protocol, message, proxy and TLS choices that the handlers wrote while
  // the dialog was open; only the typed fields are left out.
  reject();
}

void TfrmClientConfig::buMoreOptionsClick() {
  // The button is passed as the sender; with no function set, the click does nothing.
  if (OnMoreOptions) {
    OnMoreOptions(buMoreOptions);
  }
}

}  // namespace tovra::client
