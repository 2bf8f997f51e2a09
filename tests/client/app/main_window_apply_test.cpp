// Apply and undo through the main window against the real server: ticks on the Rights
// page reach the store, undo drops them, and an Apply the server refuses part-way leaves
// nothing on the server and loses nothing in the window.

#include "main_window_apply_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include "dataset/packet.h"
#include "service_fixture.h"

namespace tovra::client::testing_support {
namespace {

using ::testing::HasSubstr;

// Types `text` into the cell (row, field) of `grid` the way a user does: F2 switches
// editing on and opens the editor, Enter writes and switches it off.
void TypeIntoCell(widgets::DBGrid* grid, int row, const std::string& field, const QString& text,
                  bool press_enter = true) {
  const int column = grid->Model()->ColumnOfField(field);
  ASSERT_GE(column, 0) << field;
  const QRect cell = grid->visualRect(grid->model()->index(row, column));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor, grid) << "no cell editor opened";
  ASSERT_TRUE(grid->isAncestorOf(editor));
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, text);
  if (press_enter) {
    QTest::keyClick(editor, Qt::Key_Return);
  }
}

int RowOfId(dataset::ClientDataSet& dataset, int id) {
  const int field = dataset.FieldByName("ID").Index();
  for (int row = 0; row < dataset.RecordCount(); ++row) {
    if (std::get<std::int64_t>(dataset.ValueAt(row, field)) == id) {
      return row;
    }
  }
  return -1;
}

TEST_F(MainWindowApplyTest, TicksReachTheStoreOnApplyAndUndoDropsThem) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  widgets::TabCheckList* roles = w.Rights->cbxRights;
  ClickTab(TfrmUMClientGUI::kRights);

  // Readers get Sales; Writers lose Archive.
  SelectDatabase(2);
  const int readers = LineOf(roles, "Readers");
  EXPECT_FALSE(roles->Checked(readers));
  ClickCheckBox(roles, readers);
  EXPECT_TRUE(roles->Checked(readers));
  SelectDatabase(1);
  const int writers = LineOf(roles, "Writers");
  ClickCheckBox(roles, writers);
  EXPECT_FALSE(roles->Checked(writers));
  EXPECT_TRUE(w.FRightsChanged);
  for (QToolButton* undo : {w.Rights->btnUndo1, w.User->btnUndo2, w.Roles->btnUndo3}) {
    EXPECT_TRUE(undo->isEnabled());
  }
  // The new link took the highest ID plus one; nothing reached the store yet.
  ASSERT_TRUE(dm_->cdsRights.Locate("QVB_ID;ROLE_ID",
                                    std::vector<dataset::Value>{std::int64_t{2}, std::int64_t{1}}));
  EXPECT_EQ(dm_->cdsRights.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(store_.Rows("SELECT ID FROM RIGHTS ORDER BY ID"),
            (std::vector<std::string>{"1", "2", "3"}));

  MessageBoxCatcher boxes;
  ClickThroughWindow(w.Rights->btnApply1);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT ID, QVB_ID, ROLE_ID FROM RIGHTS ORDER BY ID"),
            (std::vector<std::string>{"1,1,1", "3,2,2", "4,2,1"}));
  EXPECT_FALSE(w.FRightsChanged);
  EXPECT_FALSE(w.Rights->btnUndo1->isEnabled());
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 0);

  // Undo: a tick and an untick thrown away, the checks read again from the server's rows.
  SelectDatabase(2);
  ClickCheckBox(roles, LineOf(roles, "Readers"));  // withdraw again
  SelectDatabase(1);
  ClickCheckBox(roles, LineOf(roles, "Writers"));  // grant again
  ASSERT_EQ(dm_->cdsRights.ChangeCount(), 2);
  ClickThroughWindow(w.Rights->btnUndo1);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 0);
  EXPECT_FALSE(w.FRightsChanged);
  EXPECT_FALSE(w.Rights->btnUndo1->isEnabled());
  EXPECT_EQ(w.FCurrentDatabaseID, 1);  // undo shows the first database
  EXPECT_TRUE(roles->Checked(LineOf(roles, "Readers")));
  EXPECT_FALSE(roles->Checked(LineOf(roles, "Writers")));
  EXPECT_EQ(store_.Rows("SELECT ID, QVB_ID, ROLE_ID FROM RIGHTS ORDER BY ID"),
            (std::vector<std::string>{"1,1,1", "3,2,2", "4,2,1"}));
}

TEST_F(MainWindowApplyTest, AnApplyRefusedPartWayIsRolledBackAndLosesNothing) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  widgets::TabCheckList* roles = w.Rights->cbxRights;

  // Three edits in three datasets: a comment (sent first), a grant, a role's new name
  // (sent last).
  ClickTab(TfrmUMClientGUI::kRights);
  TypeIntoCell(w.Rights->dbgCatalogue, RowOfId(dm_->cdsCatalogue, 1), "COMMENT_",
               QStringLiteral("kept for ever"));
  SelectDatabase(2);
  ClickCheckBox(roles, LineOf(roles, "Readers"));
  ClickTab(TfrmUMClientGUI::kRoles);
  TypeIntoCell(w.Roles->dbgRole, RowOfId(dm_->cdsRole, 2), "BEZ", QStringLiteral("Authors"));
  ASSERT_EQ(dm_->cdsCatalogue.ChangeCount(), 1);
  ASSERT_EQ(dm_->cdsRights.ChangeCount(), 1);
  ASSERT_EQ(dm_->cdsRole.ChangeCount(), 1);

  // Meanwhile another administrator renames the same role and saves.
  auto other = SecondSession();
  const auto role_fields = other->Records("dspRole").fields;
  using umserver::testing::DeltaBuilder;
  using V = dataset::Value;
  const std::vector<V> writers = {V{std::int64_t{2}}, V{std::string("Writers")},
                                  V{std::string("may write")}};
  ASSERT_EQ(
      other
          ->Apply("dspRole",
                  DeltaBuilder(role_fields).Modify(writers, {{1, V{std::string("Editors")}}}).Get())
          .error_count,
      0);
  other->server->commit();

  MessageBoxCatcher boxes;
  ClickThroughWindow(w.Roles->btnApply3);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  // Which row of which table, and why, and that nothing was saved.
  EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("of the roles"));
  EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("ID 2"));
  EXPECT_THAT(boxes.boxes[0].text.toStdString(), HasSubstr("Nothing was saved"));

  // Every change log and flag as before; undo still offered.
  EXPECT_EQ(dm_->cdsCatalogue.ChangeCount(), 1);
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 1);
  EXPECT_EQ(dm_->cdsRole.ChangeCount(), 1);
  EXPECT_TRUE(w.FRightsChanged);
  EXPECT_TRUE(w.Roles->btnUndo3->isEnabled());
  ASSERT_GE(RowOfId(dm_->cdsRole, 2), 0);
  EXPECT_EQ(std::get<std::string>(dm_->cdsRole.ValueAt(RowOfId(dm_->cdsRole, 2),
                                                       dm_->cdsRole.FieldByName("BEZ").Index())),
            "Authors");

  // The server holds nothing of it: the comment and the grant that were sent are gone,
  // and the rows they touched are free for another session at once.
  EXPECT_EQ(store_.Rows("SELECT COMMENT_ FROM QVB WHERE ID = 1"),
            (std::vector<std::string>{"old files"}));
  EXPECT_TRUE(store_.Rows("SELECT ID FROM RIGHTS WHERE QVB_ID = 2 AND ROLE_ID = 1").empty());
  const auto catalogue_fields = other->Records("dspCatalogue").fields;
  const std::vector<V> archive = {V{std::int64_t{1}}, V{std::string("Archive")},
                                  V{std::string("old files")}, V{std::string("YEAR < 2000")}};
  QElapsedTimer took;
  took.start();
  ASSERT_EQ(other
                ->Apply("dspCatalogue", DeltaBuilder(catalogue_fields)
                                            .Modify(archive, {{1, V{std::string("Old archive")}}})
                                            .Get())
                .error_count,
            0);
  // The conflict resolved: the other administrator puts the role's name back.
  const std::vector<V> editors = {V{std::int64_t{2}}, V{std::string("Editors")},
                                  V{std::string("may write")}};
  ASSERT_EQ(
      other
          ->Apply("dspRole",
                  DeltaBuilder(role_fields).Modify(editors, {{1, V{std::string("Writers")}}}).Get())
          .error_count,
      0);
  other->server->commit();
  EXPECT_LT(took.elapsed(), 1500) << "the other session waited for a lock";

  // The same Apply again goes through whole.
  ClickThroughWindow(w.Roles->btnApply3);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT NAME, COMMENT_ FROM QVB WHERE ID = 1"),
            (std::vector<std::string>{"Old archive,kept for ever"}));
  EXPECT_EQ(store_.Rows("SELECT BEZ FROM ROLE WHERE ID = 2"),
            (std::vector<std::string>{"Authors"}));
  EXPECT_EQ(store_.Rows("SELECT ID FROM RIGHTS WHERE QVB_ID = 2 AND ROLE_ID = 1"),
            (std::vector<std::string>{"4"}));
  EXPECT_FALSE(w.FRightsChanged);
  EXPECT_FALSE(w.Roles->btnUndo3->isEnabled());
}

TEST_F(MainWindowApplyTest, TextStillInAnOpenCellEditorGoesWithApply) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kRights);
  TypeIntoCell(w.Rights->dbgCatalogue, RowOfId(dm_->cdsCatalogue, 2), "COMMENT_",
               QStringLiteral("typed, not confirmed"), false);
  ASSERT_EQ(dm_->cdsCatalogue.ChangeCount(), 0);  // still only in the editor
  MessageBoxCatcher boxes;
  ClickThroughWindow(w.Rights->btnApply1);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT COMMENT_ FROM QVB WHERE ID = 2"),
            (std::vector<std::string>{"typed, not confirmed"}));
  EXPECT_TRUE(w.Rights->dbgCatalogue->Editing());  // the switch stays as it was
}

}  // namespace
}  // namespace tovra::client::testing_support
