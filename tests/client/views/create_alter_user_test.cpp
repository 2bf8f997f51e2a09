// The user account dialog, run modally and driven through its window as a user drives it:
// what "save" accepts and refuses, the "username as password" box and its question, alter
// mode, how it closes, its layout and tab order, and the duplicate check over the users.

#include "client/views/users/create_alter_user.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QWindow>
#include <optional>
#include <vector>

#include "client/widgets/dpi.h"
#include "gui_test_support.h"

namespace tovra::client::views {
namespace {

using dataset::FieldDef;
using dataset::FieldType;
using dataset::Value;
using testing_support::ClickThroughWindow;
using testing_support::KeyThroughWindow;
using testing_support::RunModal;

// Registers the Qt environment with gtest, which takes ownership; the pointer is kept only so that
// the call runs during static initialisation, before any test.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment);

// Texts of the boxes the dialog shows, compared exactly. kInvalid keeps its trailing blanks and is
// followed by the refused character. kUnchanged is the password preset that alter mode hands back
// when nobody retypes it.
const QString kEmpty = QStringLiteral("Empty username or password !");
const QString kInvalid = QStringLiteral("Username contains invalid character.   ");
const QString kMismatch = QStringLiteral("Password confirmation missmatch !");
const QString kExists = QStringLiteral("User already exists in TOVRA!");
const QString kQuestion = QStringLiteral("Do you really want to change the password ?");
const QString kUnchanged = QStringLiteral("XXXXXXX");

// Shorthands for the integer and string field values in the fixture's rows.
Value I(std::int64_t v) {
  return Value{v};
}
Value S(std::string v) {
  return Value{std::move(v)};
}
// Size stays 0 for the Int32 fields, which take none.
FieldDef Def(std::string name, FieldType type, int size = 0) {
  FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  return def;
}

// Every message box that shows is recorded and answered (Esc for NoButton).
using Boxes = testing_support::MessageBoxCatcher;

// Focus on `box` and `text` typed into it key by key through its window.
void Type(QLineEdit* box, const QString& text) {
  // Focus comes first, so the key events sent to the window land in this box.
  box->setFocus();
  for (const QChar c : text) {
    // The key code is the upper-case form, but the event text carries the character itself, which
    // is what the line edit inserts.
    QTest::sendKeyEvent(QTest::Click, box->window()->windowHandle(),
                        static_cast<Qt::Key>(c.toUpper().unicode()), QString(c), Qt::NoModifier);
  }
}

// What the box holds replaced by `text`, as a user selects all and types over it.
void Retype(QLineEdit* box, const QString& text) {
  box->setFocus();
  // Ctrl+A selects everything and Delete removes it, so the typed text replaces what the box held
  // instead of extending it.
  QTest::keyClick(box->window()->windowHandle(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box->window()->windowHandle(), Qt::Key_Delete);
  Type(box, text);
}

// The five boxes in a fixed order, so before and after snapshots compare element by element.
QStringList Texts(const TfrmCreateAlterUser& d) {
  return {d.edUserName->text(), d.edPassword->text(), d.edconfirm->text(), d.edRealName->text(),
          d.edComment->text()};
}

class CreateAlterUserTest : public ::testing::Test {
 protected:
  // Four users with IDs 1 to 4, where row 2 is a dropped user. With the filter on, the visible
  // rows are IDs 1, 3 and 4, so record 2 is jdoe (ID 3). With the filter off, record 2 is the
  // dropped user (ID 2).
  CreateAlterUserTest() {
    // A dropped user keeps its row with the name "Deleted" and Flags -1.
    users_.LoadFromPacket(dataset::DataPacket{
        {Def("ID", FieldType::Int32), Def("USERNAME", FieldType::String, 40),
         Def("NAME", FieldType::String, 40), Def("COMMENT_", FieldType::String, 40),
         Def("Flags", FieldType::Int32)},
        {{I(1), S("admin"), S("Administrator"), Value{}, I(0)},
         {I(2), S("Deleted"), S("Former clerk"), Value{}, I(-1)},
         {I(3), S("jdoe"), S("John Doe"), S("sales"), I(0)},
         {I(4), S("Mueller"), S("Anna Mueller"), Value{}, I(0)}}});
    // The duplicate check sees only visible rows, so this filter is what frees a dropped user's
    // name.
    users_.SetFilter("Flags = 0");
    users_.SetFiltered(true);
  }

  // ID of whichever row the dataset is on, used to show that the dialog left the cursor where it
  // found it.
  int CurrentId() const { return static_cast<int>(users_.FieldByName("ID").AsInteger()); }

  dataset::ClientDataSet users_;
};

// Digits 1 to 9 then 0, then a to z, then A to Z: 62 characters in this exact order.
TEST(UserNameCharsTest, ValidUserNameCharsAreTheAsciiDigitsAndLettersInOrder) {
  QString expected;
  for (char c = '1'; c <= '9'; ++c)
    expected += QLatin1Char(c);
  expected += QLatin1Char('0');
  for (char c = 'a'; c <= 'z'; ++c)
    expected += QLatin1Char(c);
  for (char c = 'A'; c <= 'Z'; ++c)
    expected += QLatin1Char(c);
  EXPECT_EQ(ValidUserNameChars, expected);
}

// Case counts, an empty set holds nothing, and a character outside the BMP is matched as one code
// point, not as its UTF-16 halves.
TEST(UserNameCharsTest, ContainsCharComparesExactly) {
  EXPECT_TRUE(ContainsChar(QStringLiteral("abc"), U'b'));
  EXPECT_FALSE(ContainsChar(QStringLiteral("abc"), U'B'));
  EXPECT_FALSE(ContainsChar(QStringLiteral(""), U'a'));
  EXPECT_TRUE(ContainsChar(QStringLiteral("x\U0001F600"), U'\U0001F600'));
  EXPECT_FALSE(ContainsChar(QStringLiteral("x\U0001F600"), U'\U0001F601'));
}

// position is 1-based and counted in characters. It is 0 when the text passes, and also 0 for the
// empty text, which fails. For example, "ki m_" fails at 3, the blank, before reaching the
// underscore at 5.
TEST(UserNameCharsTest, ValidateCharsGivesTheFirstRefusedPosition) {
  struct Case {
    QString text;
    bool ok;
    int position;
  };
  const Case cases[] = {
      {QStringLiteral(""), false, 0},
      {QStringLiteral("Kim2024"), true, 0},
      {QStringLiteral("_kim"), false, 1},
      {QStringLiteral("kim_"), false, 4},
      {QStringLiteral("ki m_"), false, 3},
      {QStringLiteral("J\u00FCrgen"), false, 2},
      {QStringLiteral("Jo-Ann"), false, 3},
      // A character outside the BMP is one character, not two.
      {QStringLiteral("\U0001F600ab"), false, 1},
      {QStringLiteral("a\U0001F600b_"), false, 2},
  };
  for (const Case& c : cases) {
    const CharValidation result = ValidateChars(c.text, ValidUserNameChars);
    EXPECT_EQ(result.ok, c.ok) << c.text.toStdString();
    EXPECT_EQ(result.position, c.position) << c.text.toStdString();
  }
}

// "save" through the real dialog: each refusal shows its one error box, keeps the dialog
// open with every box as it was, and a close box then ends it unsaved; an accepted input
// fills the results and closes the dialog.
TEST_F(CreateAlterUserTest, SaveAcceptsOrRefusesWhatWasTyped) {
  // what names the case for SCOPED_TRACE; box holds the one expected error text; saved_password is
  // what Password must hold after an accepted save.
  struct Case {
    const char* what;
    QString name;
    // Typed into both password boxes, replacing what they held (create mode: after
    // unticking "username as password"); none: the boxes are left alone.
    std::optional<std::pair<QString, QString>> passwords;
    bool alter = false;
    bool filtered = true;
    QString box;  // the refusal; empty: saved
    QString saved_password = {};
  };
  // The cases that break two rules at once show the order of the refusals: empty fields first,
  // then refused characters, then a confirmation mismatch, then the duplicate check. Cases without
  // passwords in create mode leave the box ticked, so the name is saved as its own password: "adm"
  // saves "adm". The locked alter-mode name is still checked for characters.
  const Case cases[] = {
      {"nothing typed", "", std::nullopt, false, true, kEmpty},
      {"a name without a password", "kim", std::pair{"", ""}, false, true, kEmpty},
      {"a password without a name", "", std::pair{"pw", "pw"}, false, true, kEmpty},
      {"underscore", "jo_doe", std::nullopt, false, true, kInvalid + "_"},
      {"umlaut", "J\u00FCrgen", std::nullopt, false, true, kInvalid + QChar(0x00FC)},
      {"blank", "jo doe", std::nullopt, false, true, kInvalid + " "},
      {"the first refused character is named", "a-b_c", std::nullopt, false, true, kInvalid + "-"},
      {"characters before confirmation", "jo.doe", std::pair{"a", "b"}, false, true,
       kInvalid + "."},
      {"confirmation differs in letter case", "kim", std::pair{"Secret1", "secret1"}, false, true,
       kMismatch},
      {"confirmation before the duplicate check", "ADMIN", std::pair{"a", "b"}, false, true,
       kMismatch},
      {"a visible user's name in other letter case", "ADMIN", std::nullopt, false, true, kExists},
      {"another visible user's name", "jDoE", std::pair{"pw", "pw"}, false, true, kExists},
      {"a prefix of a user's name is free", "adm", std::nullopt, false, true, {}, "adm"},
      {"a dropped user's name is free while the filter is on",
       "deleted",
       std::nullopt,
       false,
       true,
       {},
       "deleted"},
      {"the same name is taken while the filter is off", "deleted", std::nullopt, false, false,
       kExists},
      {"letters and digits",
       "Kim2024",
       std::pair{"s3cr3t!", "s3cr3t!"},
       false,
       true,
       {},
       "s3cr3t!"},
      {"alter mode: the unchanged name is no duplicate",
       "admin",
       std::nullopt,
       true,
       true,
       {},
       kUnchanged},
      {"alter mode: a new password", "jdoe", std::pair{"n3w", "n3w"}, true, true, {}, "n3w"},
      {"alter mode: a long stored name shows and saves whole",
       "averyveryverylongusername",
       std::nullopt,
       true,
       true,
       {},
       kUnchanged},
      {"alter mode: a locked name with a refused character", "old_user", std::nullopt, true, true,
       kInvalid + "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set per case, because the filter changes which rows the duplicate check sees and which row
    // record 2 is.
    users_.SetFiltered(c.filtered);
    // Record 2 is where the checks after the dialog expect the cursor to remain.
    users_.SetRecNo(2);
    const int current_id = CurrentId();

    TfrmCreateAlterUser dialog(users_, nullptr);
    // Presetting the fields puts the dialog into alter mode with the name box locked, so the name
    // comes from SetUserName and is not typed.
    if (c.alter) {
      dialog.setWindowTitle(QStringLiteral("Alter TOVRA! user"));
      dialog.SetUserName(c.name);
      dialog.SetPassword(kUnchanged);
      dialog.SetRealName(QStringLiteral("Old name"));
      dialog.SetComment(QStringLiteral("old comment"));
    }
    Boxes boxes;
    // Snapshots of the five boxes just before save and after a refused save.
    QStringList before, after;
    bool open_after_save = false;
    // The steps run while the dialog is up modally; result is the code it ended with.
    const int result = RunModal(dialog, [&] {
      if (!c.alter)
        Type(dialog.edUserName, c.name);
      if (c.passwords) {
        // In create mode the box starts ticked with the password boxes disabled, so it is unticked
        // first; alter mode already starts unticked.
        if (!c.alter)
          ClickThroughWindow(dialog.cbUsernameAsPW);
        Retype(dialog.edPassword, c.passwords->first);
        Retype(dialog.edconfirm, c.passwords->second);
      }
      Retype(dialog.edRealName, QStringLiteral("Kim Lee"));
      Retype(dialog.edComment, QStringLiteral("night shift"));
      // Taken just before save, to show that a refused save leaves every box as typed.
      before = Texts(dialog);
      ClickThroughWindow(dialog.btnSaveExit);
      // Only a refused save leaves the dialog visible; the close box then ends it as Rejected.
      open_after_save = dialog.isVisible();
      if (open_after_save) {
        after = Texts(dialog);
        dialog.windowHandle()->close();
      }
    });

    // Neither the duplicate check nor saving may move the dataset's cursor.
    EXPECT_EQ(users_.RecNo(), 2);
    EXPECT_EQ(CurrentId(), current_id);
    if (c.box.isEmpty()) {
      // An accepted save shows no box at all; the joined texts explain a failure.
      EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
      EXPECT_FALSE(open_after_save);
      EXPECT_EQ(result, QDialog::Accepted);
      EXPECT_TRUE(dialog.Saved);
      EXPECT_EQ(dialog.UserName, c.name);
      EXPECT_EQ(dialog.Password, c.saved_password);
      EXPECT_EQ(dialog.RealName, "Kim Lee");
      EXPECT_EQ(dialog.Comment, "night shift");
      continue;
    }
    // Exactly one box, with exactly this text.
    EXPECT_EQ(boxes.Texts(), QStringList{c.box});
    for (const Boxes::Box& box : boxes.boxes) {
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.buttons, QMessageBox::Ok);
      EXPECT_EQ(box.format, Qt::PlainText);
      EXPECT_EQ(box.owner, &dialog);
    }
    EXPECT_TRUE(open_after_save);
    EXPECT_EQ(after, before);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialog.Saved);
    // Nothing was accepted: the results hold their presets.
    EXPECT_EQ(dialog.UserName, c.alter ? c.name : QString());
    EXPECT_EQ(dialog.Password, c.alter ? kUnchanged : QString());
  }
}

// After a refused save every way out but a passing "save" leaves Saved false.
TEST_F(CreateAlterUserTest, ClosingAfterARefusedSaveLeavesSavedFalse) {
  struct Case {
    const char* what;
    std::function<void(TfrmCreateAlterUser&)> close;
  };
  const Case cases[] = {
      {"close box", [](TfrmCreateAlterUser& d) { d.windowHandle()->close(); }},
      {"Esc", [](TfrmCreateAlterUser& d) { KeyThroughWindow(d.edRealName, Qt::Key_Escape); }},
      {"cancel", [](TfrmCreateAlterUser& d) { ClickThroughWindow(d.btncancel); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmCreateAlterUser dialog(users_, nullptr);
    Boxes boxes;
    const int result = RunModal(dialog, [&] {
      // With the box ticked, both passwords equal the name, so save fails only on the duplicate.
      Type(dialog.edUserName, QStringLiteral("admin"));
      ClickThroughWindow(dialog.btnSaveExit);
      c.close(dialog);
    });
    EXPECT_EQ(boxes.Texts(), QStringList{kExists});
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialog.Saved);
    // UserName keeps its empty preset, because a refused save writes no result.
    EXPECT_TRUE(dialog.UserName.isEmpty());
  }
}

// Unticking gives the password boxes free without a question; ticking asks, and only OK
// puts the name into them.
TEST_F(CreateAlterUserTest, TickingUsernameAsPasswordAsksFirst) {
  struct Case {
    const char* what;
    bool alter;
    QMessageBox::StandardButton answer;  // NoButton: Esc on the question
    bool ticked;
    QString password, confirm;
  };
  // Cancel and Esc both leave the box unticked with the typed passwords. Alter mode starts
  // unticked, so its one click is the ticking one, and OK overwrites the preset with the name.
  const Case cases[] = {
      {"OK", false, QMessageBox::Ok, true, "kim", "kim"},
      {"Cancel", false, QMessageBox::Cancel, false, "pw1", "pw2"},
      {"Esc", false, QMessageBox::NoButton, false, "pw1", "pw2"},
      {"alter mode, OK", true, QMessageBox::Ok, true, "jdoe", "jdoe"},
      {"alter mode, Cancel", true, QMessageBox::Cancel, false, kUnchanged, kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmCreateAlterUser dialog(users_, nullptr);
    if (c.alter) {
      dialog.SetUserName(QStringLiteral("jdoe"));
      dialog.SetPassword(kUnchanged);
    }
    // Answers the question with c.answer; NoButton stands for Esc.
    Boxes boxes(c.answer);
    std::size_t boxes_on_untick = 0;
    bool enabled_after_untick = false;
    QStringList after_untick;
    RunModal(dialog, [&] {
      // Create mode starts ticked. The first click unticks without a question and leaves the name
      // in both boxes. The second click, after the boxes are retyped, ticks and asks.
      if (!c.alter) {
        Type(dialog.edUserName, QStringLiteral("kim"));
        ClickThroughWindow(dialog.cbUsernameAsPW);
        boxes_on_untick = boxes.boxes.size();
        enabled_after_untick = dialog.edPassword->isEnabled() && dialog.edconfirm->isEnabled();
        after_untick = {dialog.edPassword->text(), dialog.edconfirm->text()};
        Retype(dialog.edPassword, QStringLiteral("pw1"));
        Retype(dialog.edconfirm, QStringLiteral("pw2"));
      }
      ClickThroughWindow(dialog.cbUsernameAsPW);
      dialog.windowHandle()->close();
    });
    if (!c.alter) {
      EXPECT_EQ(boxes_on_untick, 0u);
      EXPECT_TRUE(enabled_after_untick);
      EXPECT_EQ(after_untick, (QStringList{"kim", "kim"}));
    }
    // The untick showed nothing, so the one box is the question from ticking.
    ASSERT_EQ(boxes.Texts(), QStringList{kQuestion});
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(boxes.boxes[0].owner, &dialog);
    // OK ticks the box and disables both password boxes; any other answer leaves them free.
    EXPECT_EQ(dialog.cbUsernameAsPW->isChecked(), c.ticked);
    EXPECT_EQ(dialog.edPassword->isEnabled(), !c.ticked);
    EXPECT_EQ(dialog.edconfirm->isEnabled(), !c.ticked);
    EXPECT_EQ(dialog.edPassword->text(), c.password);
    EXPECT_EQ(dialog.edconfirm->text(), c.confirm);
  }
}

// While ticked, the password boxes follow the name however it changes, and the name saves
// as its own password; unticked, they keep what they hold.
TEST_F(CreateAlterUserTest, PasswordBoxesFollowEveryChangeOfTheNameWhileTicked) {
  struct Case {
    const char* what;
    std::function<void(QLineEdit*)> change;
    QString name;
  };
  // Covers typing, paste, setText and insert, so the boxes must follow every text change of the
  // name box, not only keystrokes. The 23 typed letters stop at the box's 20-character limit, and
  // the password boxes get the same 20.
  const Case cases[] = {
      {"typed", [](QLineEdit* box) { Type(box, QStringLiteral("kim")); }, "kim"},
      {"pasted with the keyboard",
       [](QLineEdit* box) {
         QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
         box->setFocus();
         QTest::keyClick(box->window()->windowHandle(), Qt::Key_V, Qt::ControlModifier);
       },
       "pasted"},
      {"set", [](QLineEdit* box) { box->setText(QStringLiteral("set")); }, "set"},
      {"inserted",
       [](QLineEdit* box) {
         box->setText(QStringLiteral("ab"));
         box->setCursorPosition(1);
         box->insert(QStringLiteral("X"));
       },
       "aXb"},
      {"cut to 20 characters", [](QLineEdit* box) { Type(box, "abcdefghijklmnopqrstuvw"); },
       "abcdefghijklmnopqrst"},
      {"backspaced",
       [](QLineEdit* box) {
         Type(box, QStringLiteral("kimm"));
         QTest::keyClick(box->window()->windowHandle(), Qt::Key_Backspace);
       },
       "kim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmCreateAlterUser dialog(users_, nullptr);
    Boxes boxes;
    QStringList followed;
    const int result = RunModal(dialog, [&] {
      c.change(dialog.edUserName);
      followed = {dialog.edUserName->text(), dialog.edPassword->text(), dialog.edconfirm->text()};
      ClickThroughWindow(dialog.btnSaveExit);
      // A save that passes closes the dialog itself, so the close only ends a run where save was
      // refused.
      if (dialog.isVisible())
        dialog.windowHandle()->close();
    });
    EXPECT_EQ(followed, (QStringList{c.name, c.name, c.name}));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(dialog.Saved);
    EXPECT_EQ(dialog.UserName, c.name);
    EXPECT_EQ(dialog.Password, c.name);
  }

  // After unticking, neither typing nor setText reaches the password boxes; they keep the "kim"
  // they held when unticked.
  TfrmCreateAlterUser dialog(users_, nullptr);
  Boxes boxes;
  RunModal(dialog, [&] {
    Type(dialog.edUserName, QStringLiteral("kim"));
    ClickThroughWindow(dialog.cbUsernameAsPW);
    Type(dialog.edUserName, QStringLiteral("lee"));
    dialog.edUserName->setText(QStringLiteral("other"));
    dialog.windowHandle()->close();
  });
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
  EXPECT_EQ(dialog.edPassword->text(), "kim");
  EXPECT_EQ(dialog.edconfirm->text(), "kim");
}

TEST_F(CreateAlterUserTest, OpensInCreateModeReadyForTheName) {
  TfrmCreateAlterUser dialog(users_, nullptr);
  // Both flags are read before the dialog is ever shown.
  EXPECT_FALSE(dialog.AlterMode);
  EXPECT_FALSE(dialog.Saved);
  QWidget* focus = nullptr;
  QString masked;
  int password_character = 0;
  Boxes boxes;
  RunModal(dialog, [&] {
    // Read as soon as the dialog runs, so this is the first focus, which must be the name box.
    focus = QApplication::focusWidget();
    // Unticking frees the password boxes so that something can be typed and masked.
    ClickThroughWindow(dialog.cbUsernameAsPW);
    Retype(dialog.edPassword, QStringLiteral("abc"));
    // Three characters typed into the password box plus the empty confirm box give three mask
    // characters, each U+2022.
    masked = dialog.edPassword->displayText() + dialog.edconfirm->displayText();
    // The confirm box holds no text, so its mask character is read from its style instead.
    password_character = dialog.edconfirm->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                              nullptr, dialog.edconfirm);
    dialog.windowHandle()->close();
  });
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
  EXPECT_EQ(dialog.windowTitle(), "create new TOVRA! user");
  EXPECT_EQ(focus, dialog.edUserName);
  // Names longer than 20 characters are cut off as they are typed.
  EXPECT_EQ(dialog.edUserName->maxLength(), 20);
  EXPECT_EQ(dialog.edUserName->echoMode(), QLineEdit::Normal);
  for (QLineEdit* box : {dialog.edPassword, dialog.edconfirm})
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
  EXPECT_EQ(masked, QString(3, QChar(0x2022)));
  EXPECT_EQ(password_character, 0x2022);

  // A fresh one, unshown: the state the caller finds before it runs the dialog.
  TfrmCreateAlterUser fresh(users_, nullptr);
  // A dialog that is built but not yet run starts ticked, with both password boxes disabled and
  // every box empty.
  EXPECT_TRUE(fresh.cbUsernameAsPW->isChecked());
  EXPECT_FALSE(fresh.edPassword->isEnabled());
  EXPECT_FALSE(fresh.edconfirm->isEnabled());
  for (QWidget* box : {fresh.edUserName, fresh.edRealName, fresh.edComment})
    EXPECT_TRUE(box->isEnabled());
  for (const QString& text : Texts(fresh))
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(CreateAlterUserTest, AlterModeLocksTheNameAndFreesThePasswordBoxes) {
  TfrmCreateAlterUser dialog(users_, nullptr);
  dialog.setWindowTitle(QStringLiteral("Alter TOVRA! user"));
  // Presetting the name switches the dialog to alter mode, which AlterMode reports below.
  dialog.SetUserName(QStringLiteral("jdoe"));
  dialog.SetPassword(kUnchanged);
  dialog.SetRealName(QStringLiteral("John Doe"));
  dialog.SetComment(QStringLiteral("sales"));
  EXPECT_TRUE(dialog.AlterMode);
  EXPECT_EQ(dialog.UserName, "jdoe");
  EXPECT_EQ(dialog.Password, kUnchanged);
  EXPECT_EQ(dialog.RealName, "John Doe");
  EXPECT_EQ(dialog.Comment, "sales");
  Boxes boxes;
  QWidget* focus = nullptr;
  const int result = RunModal(dialog, [&] {
    focus = QApplication::focusWidget();
    // In alter mode the name box is disabled and the tick cleared, so the password boxes are free.
    EXPECT_FALSE(dialog.edUserName->isEnabled());
    EXPECT_FALSE(dialog.cbUsernameAsPW->isChecked());
    EXPECT_TRUE(dialog.edPassword->isEnabled());
    EXPECT_TRUE(dialog.edconfirm->isEnabled());
    EXPECT_EQ(Texts(dialog), (QStringList{"jdoe", kUnchanged, kUnchanged, "John Doe", "sales"}));
    // A click on the locked name changes nothing.
    QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, {},
                      dialog.edUserName->geometry().center());
    // A key sent after the click would land in the name box if the click had focused it.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Z);
    EXPECT_EQ(dialog.edUserName->text(), "jdoe");
    // A save with the name and the preset password untouched must pass: the dialog's own name
    // counts as no duplicate, even though jdoe is a visible user.
    ClickThroughWindow(dialog.btnSaveExit);
  });
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
  // The first focus goes elsewhere because the name box is disabled.
  EXPECT_NE(focus, dialog.edUserName);
  EXPECT_EQ(dialog.windowTitle(), "Alter TOVRA! user");
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_TRUE(dialog.Saved);
  EXPECT_EQ(dialog.UserName, "jdoe");
  EXPECT_EQ(dialog.Password, kUnchanged);
}

TEST_F(CreateAlterUserTest, TabGoesThroughTheBoxesInTheGivenOrder) {
  struct Case {
    const char* what;
    bool untick;
    std::vector<const char*> order;
  };
  // Starting from the name box, each Tab moves to the next entry, and the last one wraps back to
  // the name box. Disabled password boxes drop out of the ring.
  const Case cases[] = {
      {"password boxes free",
       true,
       {"cbUsernameAsPW", "edPassword", "edconfirm", "edRealName", "edComment", "btnSaveExit",
        "btncancel", "edUserName"}},
      // Disabled boxes take no focus.
      {"username as password",
       false,
       {"cbUsernameAsPW", "edRealName", "edComment", "btnSaveExit", "btncancel", "edUserName"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmCreateAlterUser dialog(users_, nullptr);
    // Maps widgets to readable names, so a mismatch prints which box took focus.
    const std::pair<QWidget*, const char*> names[] = {
        {dialog.edUserName, "edUserName"},   {dialog.cbUsernameAsPW, "cbUsernameAsPW"},
        {dialog.edPassword, "edPassword"},   {dialog.edconfirm, "edconfirm"},
        {dialog.edRealName, "edRealName"},   {dialog.edComment, "edComment"},
        {dialog.btnSaveExit, "btnSaveExit"}, {dialog.btncancel, "btncancel"},
    };
    auto name_of = [&names](QWidget* widget) -> std::string {
      for (const auto& [w, name] : names) {
        if (w == widget)
          return name;
      }
      // Unknown widgets fall back to their class name, and no focus at all to "nothing".
      return widget == nullptr ? "nothing" : widget->metaObject()->className();
    };
    std::vector<std::string> order;
    Boxes boxes;
    RunModal(dialog, [&] {
      if (c.untick)
        ClickThroughWindow(dialog.cbUsernameAsPW);
      dialog.edUserName->setFocus();
      // One Tab per expected entry, recording the focus after each.
      for (std::size_t i = 0; i < c.order.size(); ++i) {
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Tab);
        order.push_back(name_of(QApplication::focusWidget()));
      }
      dialog.windowHandle()->close();
    });
    EXPECT_EQ(order, std::vector<std::string>(c.order.begin(), c.order.end()));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join(", ").toStdString();
  }
}

// Labels left of their boxes, one row each in the given order, "save" above "cancel" at the
// top right, nothing cut short, in a fixed client area of 387 x 206 at 96 DPI.
TEST_F(CreateAlterUserTest, LayoutKeepsLabelsBesideTheirBoxesInAFixedWindow) {
  TfrmCreateAlterUser dialog(users_, nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  // Scaled turns the 96-DPI design size into the size for this dialog's DPI; minimum and maximum
  // equal to it make the window fixed.
  const QSize design(widgets::Scaled(387, &dialog), widgets::Scaled(206, &dialog));
  EXPECT_EQ(dialog.size(), design);
  EXPECT_EQ(dialog.minimumSize(), design);
  EXPECT_EQ(dialog.maximumSize(), design);
  const Qt::WindowFlags flags = dialog.windowFlags();
  // Only the close button is offered; minimize, maximize and help are absent.
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowContextHelpButtonHint));

  // The checkbox row has no label, hence nullptr here and an empty caption at the same index.
  const std::pair<QLabel*, QWidget*> rows[] = {
      {dialog.lblUserName, dialog.edUserName}, {nullptr, dialog.cbUsernameAsPW},
      {dialog.lblPassword, dialog.edPassword}, {dialog.lblConfirm, dialog.edconfirm},
      {dialog.lblRealName, dialog.edRealName}, {dialog.lblComment, dialog.edComment},
  };
  const QStringList captions = {"username:", "", "password:", "confirm:", "real name:", "comment:"};
  int row = 0;
  // Bottom of the previous box; -1 lets the first row start anywhere inside the window.
  int above = -1;
  for (const auto& [label, box] : rows) {
    SCOPED_TRACE(row);
    const QRect b = box->geometry();
    EXPECT_TRUE(dialog.rect().contains(b));
    EXPECT_GT(b.top(), above);
    above = b.bottom();
    // Every box starts in one column.
    EXPECT_EQ(b.left(), dialog.edUserName->geometry().left());
    if (label != nullptr) {
      EXPECT_EQ(label->text(), captions[row]);
      const QRect l = label->geometry();
      EXPECT_LT(l.right(), b.left());
      // A label's centre and its box's centre may differ by at most one pixel.
      EXPECT_LE(std::abs(l.center().y() - b.center().y()), 1);
      EXPECT_GE(l.width(), label->sizeHint().width()) << "cut short";
      EXPECT_GE(l.height(), label->sizeHint().height()) << "cut short";
    }
    // The checkbox only needs its own width; every edit box has the name box's width and at least
    // its preferred height.
    if (box == dialog.cbUsernameAsPW) {
      EXPECT_GE(b.width(), box->sizeHint().width()) << "cut short";
    } else {
      EXPECT_EQ(b.width(), dialog.edUserName->width());
      EXPECT_GE(b.height(), box->sizeHint().height()) << "squeezed";
    }
    ++row;
  }
  EXPECT_EQ(dialog.cbUsernameAsPW->text(), "username as password");

  const QRect save = dialog.btnSaveExit->geometry();
  const QRect cancel = dialog.btncancel->geometry();
  EXPECT_EQ(dialog.btnSaveExit->text(), "save");
  EXPECT_EQ(dialog.btncancel->text(), "cancel");
  // save sits above cancel in one column to the right of the name box, with save no lower than the
  // name box's top and cancel above the password row.
  EXPECT_LT(save.bottom(), cancel.top());
  EXPECT_EQ(save.left(), cancel.left());
  EXPECT_GT(save.left(), dialog.edUserName->geometry().right());
  EXPECT_LE(save.top(), dialog.edUserName->geometry().top());
  EXPECT_LT(cancel.top(), dialog.edPassword->geometry().top());
  for (QPushButton* button : {dialog.btnSaveExit, dialog.btncancel}) {
    EXPECT_TRUE(dialog.rect().contains(button->geometry()));
    EXPECT_GE(button->width(), button->sizeHint().width()) << "cut short";
  }
  dialog.close();
}

TEST_F(CreateAlterUserTest, CheckUserNameLooksAtTheVisibleUsersAndKeepsTheCurrentRow) {
  struct Case {
    const char* name;
    bool filtered;
    bool alter;
    int expected;
  };
  // -1 means taken and 1 means free. The match is on the whole name, ignoring case, so a prefix or
  // a longer name is free. "Deleted" is free only while the filter hides the dropped row, the
  // empty name is free, and in alter mode the dialog's own name is free.
  const Case cases[] = {
      {"admin", true, false, -1},    {"ADMIN", true, false, -1}, {"mUeLlEr", true, false, -1},
      {"admi", true, false, 1},      {"admins", true, false, 1}, {"Deleted", true, false, 1},
      {"deleted", false, false, -1}, {"nobody", true, false, 1}, {"", true, false, 1},
      {"admin", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users_.SetFiltered(c.filtered);
    // Every visible row is made current in turn, since the check must restore whichever row it
    // started from; RecordCount is 3 with the filter on and 4 with it off.
    for (int rec_no = 1; rec_no <= users_.RecordCount(); ++rec_no) {
      users_.SetRecNo(rec_no);
      const int id = CurrentId();
      TfrmCreateAlterUser dialog(users_, nullptr);
      if (c.alter)
        dialog.SetUserName(QStringLiteral("admin"));
      EXPECT_EQ(dialog.CheckUserName(QString::fromUtf8(c.name)), c.expected);
      EXPECT_EQ(users_.RecNo(), rec_no);
      EXPECT_EQ(CurrentId(), id);
    }
  }
}

}  // namespace
}  // namespace tovra::client::views
