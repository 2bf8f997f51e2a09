#include "client/views/users/create_alter_user.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include "client/widgets/dpi.h"

namespace tovra::client::views {

namespace {

using widgets::Scaled;

// Client area at 96 DPI.
constexpr int kClientWidth = 387;
constexpr int kClientHeight = 206;
constexpr int kButtonWidth = 75;
constexpr int kMaxUserNameLength = 20;
// QLineEdit's own default: no limit that matters.
constexpr int kNoLengthLimit = 32767;

const QString kEmptyText = QStringLiteral("Empty username or password !");
const QString kInvalidCharText = QStringLiteral("Username contains invalid character.   ");
const QString kMismatchText = QStringLiteral("Password confirmation missmatch !");
const QString kExistsText = QStringLiteral("User already exists in TOVRA!");
const QString kChangePasswordQuestion =
    QStringLiteral("Do you really want to change the password ?");

}  // namespace

bool ContainsChar(const QString& allowed, char32_t character) {
  for (const char32_t candidate : allowed.toUcs4()) {
    if (candidate == character)
      return true;
  }
  return false;
}

CharValidation ValidateChars(const QString& text, const QString& allowed) {
  if (text.isEmpty())
    return {false, 0};
  // By code point, so a character outside the BMP counts once and is reported whole.
  const QList<uint> characters = text.toUcs4();
  for (qsizetype i = 0; i < characters.size(); ++i) {
    if (!ContainsChar(allowed, characters[i]))
      return {false, static_cast<int>(i) + 1};
  }
  return {true, 0};
}

TfrmCreateAlterUser::TfrmCreateAlterUser(dataset::ClientDataSet& users, QWidget* owner)
    : QDialog(owner), users_(users) {
  CreateControls();
  FormCreate();
}

void TfrmCreateAlterUser::CreateControls() {
  setWindowTitle(QStringLiteral("create new TOVRA! user"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Every box under one style, so the masked ones look like the rest.
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));

  auto add_label = [this](const QString& text, QLineEdit* buddy) {
    auto* label = new QLabel(text, this);
    label->setBuddy(buddy);
    return label;
  };

  edUserName = new QLineEdit(this);
  edUserName->setMaxLength(kMaxUserNameLength);
  lblUserName = add_label(QStringLiteral("username:"), edUserName);

  cbUsernameAsPW = new QCheckBox(QStringLiteral("username as password"), this);
  cbUsernameAsPW->setChecked(true);

  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setEnabled(false);
  lblPassword = add_label(QStringLiteral("password:"), edPassword);

  edconfirm = new QLineEdit(this);
  edconfirm->setEchoMode(QLineEdit::Password);
  edconfirm->setEnabled(false);
  lblConfirm = add_label(QStringLiteral("confirm:"), edconfirm);

  edRealName = new QLineEdit(this);
  lblRealName = add_label(QStringLiteral("real name:"), edRealName);

  edComment = new QLineEdit(this);
  lblComment = add_label(QStringLiteral("comment:"), edComment);

  // Enter in a box saves; on a focused "cancel" it cancels.
  btnSaveExit = new QPushButton(QStringLiteral("save"), this);
  btnSaveExit->setDefault(true);
  btncancel = new QPushButton(QStringLiteral("cancel"), this);
  // At least the designed width; wider where the style or the font needs it.
  for (QPushButton* button : {btnSaveExit, btncancel})
    button->setMinimumWidth(Scaled(kButtonWidth, this));

  auto* grid = new QGridLayout(this);
  const int margin = Scaled(8, this);
  grid->setContentsMargins(margin, margin, margin, margin);
  grid->setHorizontalSpacing(Scaled(8, this));
  grid->setVerticalSpacing(Scaled(6, this));
  const std::pair<QLabel*, QWidget*> rows[] = {
      {lblUserName, edUserName}, {nullptr, cbUsernameAsPW}, {lblPassword, edPassword},
      {lblConfirm, edconfirm},   {lblRealName, edRealName}, {lblComment, edComment},
  };
  int row = 0;
  for (const auto& [label, box] : rows) {
    if (label != nullptr)
      grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 1);
    ++row;
  }
  grid->addWidget(btnSaveExit, 0, 2);
  grid->addWidget(btncancel, 1, 2);
  // Room to spare goes below the rows, not between them.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  setFixedSize(Scaled(kClientWidth, this), Scaled(kClientHeight, this));

  setTabOrder(cbUsernameAsPW, edPassword);
  setTabOrder(edPassword, edconfirm);
  setTabOrder(edconfirm, edRealName);
  setTabOrder(edRealName, edComment);
  setTabOrder(edComment, btnSaveExit);
  setTabOrder(btnSaveExit, btncancel);
  setTabOrder(btncancel, edUserName);

  connect(edUserName, &QLineEdit::textChanged, this, [this] { edUserNameChange(); });
  connect(cbUsernameAsPW, &QCheckBox::toggled, this, [this] { cbUsernameAsPWClick(); });
  connect(btnSaveExit, &QPushButton::clicked, this, [this] { btncheckClick(); });
  connect(btncancel, &QPushButton::clicked, this, [this] { btncancelClick(); });
}

void TfrmCreateAlterUser::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Once, when the dialog first shows: coming back from a message box or another program
  // must not pull the focus away from where the user was typing.
  if (!activated_) {
    activated_ = true;
    FormActivate();
  }
}

void TfrmCreateAlterUser::SetUserName(const QString& name) {
  AlterMode = true;
  UserName = name;
  // The limit is for typing; a stored name shows whole, and the box is locked from here on.
  edUserName->setMaxLength(kNoLengthLimit);
  edUserName->setText(name);
  edUserName->setEnabled(false);
}

void TfrmCreateAlterUser::SetPassword(const QString& password) {
  Password = password;
  edPassword->setText(password);
  edconfirm->setText(password);
  cbUsernameAsPW->setChecked(false);
}

void TfrmCreateAlterUser::SetRealName(const QString& text) {
  RealName = text;
  edRealName->setText(text);
}

void TfrmCreateAlterUser::SetComment(const QString& text) {
  Comment = text;
  edComment->setText(text);
}

int TfrmCreateAlterUser::CheckUserName(const QString& name) {
  if (AlterMode)
    return 1;
  const int current = users_.RecNo();
  const bool found = users_.Locate("UserName", dataset::Value{name.toStdString()},
                                   dataset::LocateOptions::CaseInsensitive);
  // Locate made the match current; the users grid stays on the row it showed.
  if (found && current > 0)
    users_.SetRecNo(current);
  return found ? -1 : 1;
}

void TfrmCreateAlterUser::FormCreate() {
  AlterMode = false;
}

void TfrmCreateAlterUser::FormActivate() {
  if (edUserName->isEnabled())
    edUserName->setFocus();
}

void TfrmCreateAlterUser::edUserNameChange() {
  if (!cbUsernameAsPW->isChecked())
    return;
  edPassword->setText(edUserName->text());
  edconfirm->setText(edUserName->text());
}

void TfrmCreateAlterUser::cbUsernameAsPWClick() {
  const bool ticked = cbUsernameAsPW->isChecked();
  edPassword->setEnabled(!ticked);
  edconfirm->setEnabled(!ticked);
  if (!ticked)
    return;
  QMessageBox question(QMessageBox::Warning, QStringLiteral("Warning"), kChangePasswordQuestion,
                       QMessageBox::Ok | QMessageBox::Cancel, this);
  question.setDefaultButton(QMessageBox::Ok);
  question.setTextFormat(Qt::PlainText);
  if (question.exec() == QMessageBox::Ok) {
    edPassword->setText(edUserName->text());
    edconfirm->setText(edUserName->text());
  } else {
    // Unticking runs this handler again, which gives the boxes back.
    cbUsernameAsPW->setChecked(false);
  }
}

void TfrmCreateAlterUser::btncheckClick() {
  Saved = false;
  const QString name = edUserName->text();
  if (name.isEmpty() || edPassword->text().isEmpty()) {
    ShowError(kEmptyText);
    return;
  }
  const CharValidation check = ValidateChars(name, ValidUserNameChars);
  if (!check.ok) {
    const char32_t character = name.toUcs4().at(check.position - 1);
    ShowError(kInvalidCharText + QString::fromUcs4(&character, 1));
    return;
  }
  if (edPassword->text() != edconfirm->text()) {
    ShowError(kMismatchText);
    return;
  }
  if (CheckUserName(name) == -1) {
    ShowError(kExistsText);
    return;
  }
  UserName = name;
  Password = edconfirm->text();
  RealName = edRealName->text();
  Comment = edComment->text();
  Saved = true;
  accept();
}

void TfrmCreateAlterUser::btncancelClick() {
  Saved = false;
  reject();
}

void TfrmCreateAlterUser::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, this);
  // A refused character such as "<" is shown as it is, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace tovra::client::views
