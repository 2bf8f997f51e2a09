#pragma once

// The user account dialog: user name, password with confirmation, the person's name and a
// comment for a new TOVRA user (create mode) or an existing one (alter mode). It checks
// what was typed and hands the accepted values back; writing them is the caller's work.

#include <QDialog>
#include <QString>

#include "dataset/client_dataset.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovra::client::views {

// The characters a user name may hold: ASCII digits and letters, nothing else.
inline const QString ValidUserNameChars =
    QStringLiteral("1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

// Whether `character` occurs in `allowed` (exact, case-sensitive).
bool ContainsChar(const QString& allowed, char32_t character);

struct CharValidation {
  bool ok = false;
  int position = 0;  // 1-based, in characters, of the first character not allowed; else 0
};

// Empty text: not ok at position 0. Otherwise the first character not in `allowed` gives not
// ok with its position; all allowed: ok at position 0.
CharValidation ValidateChars(const QString& text, const QString& allowed);

class TfrmCreateAlterUser : public QDialog {
  Q_OBJECT

 public:
  // `users` is the data module's cdsUser, searched for a taken name; it must outlive the
  // dialog.
  TfrmCreateAlterUser(dataset::ClientDataSet& users, QWidget* owner);

  // Presets for alter mode, called before the dialog is shown. SetUserName switches to alter
  // mode for good and locks the name.
  void SetUserName(const QString& name);
  void SetPassword(const QString& password);
  void SetRealName(const QString& text);
  void SetComment(const QString& text);

  // 1 when `name` may be used, -1 when a user visible in the dataset already has it (letter
  // case ignored). Alter mode: 1 without looking. The dataset's current row stays where it
  // was.
  int CheckUserName(const QString& name);

  void FormCreate();
  void FormActivate();
  // While "username as password" is ticked, the password boxes follow every change of the
  // name, typed, pasted or set.
  void edUserNameChange();
  void cbUsernameAsPWClick();
  // "save": checks the input; on success fills the results and closes with Saved true.
  void btncheckClick();
  void btncancelClick();

  QLabel* lblUserName = nullptr;
  QLineEdit* edUserName = nullptr;
  QCheckBox* cbUsernameAsPW = nullptr;
  QLabel* lblPassword = nullptr;
  QLineEdit* edPassword = nullptr;
  QLabel* lblConfirm = nullptr;
  QLineEdit* edconfirm = nullptr;
  QLabel* lblRealName = nullptr;
  QLineEdit* edRealName = nullptr;
  QLabel* lblComment = nullptr;
  QLineEdit* edComment = nullptr;
  QPushButton* btnSaveExit = nullptr;
  QPushButton* btncancel = nullptr;

  QString UserName;
  QString Password;
  QString RealName;
  QString Comment;
  bool Saved = false;
  bool AlterMode = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void ShowError(const QString& text);

  dataset::ClientDataSet& users_;
  bool activated_ = false;
};

}  // namespace tovra::client::views
