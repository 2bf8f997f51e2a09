#pragma once

// The data-aware grid: a table view over a DataSetModel whose current row is the dataset's
// cursor. Editing in place is switched on and off by the program (the pages turn it on with
// F2 and off again when a row is left), title cells can act as buttons that sort, and the
// column layout can be stored between runs. A search can narrow the rows it shows without
// touching the dataset, and several rows can be selected at once for bulk work.

#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/widgets/dataset_model.h"
#include "client/widgets/row_filter_model.h"
#include "dataset/client_dataset.h"

namespace tovra::client::widgets {

class DBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit DBGrid(QWidget* parent = nullptr);
  ~DBGrid() override;

  // Builds the grid's model over `dataset` (null: an empty grid). The search and the
  // switches below stay as they are.
  void SetDataSet(dataset::ClientDataSet* dataset, std::vector<GridColumn> columns);
  // The model over the dataset. The view's own model (model()) is the rows the search
  // shows; DataSetRowAt and ViewIndexOf map between the two.
  DataSetModel* Model() const { return model_; }
  dataset::ClientDataSet* DataSet() const;

  // Incremental search: only the rows `keep` keeps are shown (empty function: all rows);
  // the dataset's filter, order, cursor and change log stay untouched. Rows are judged now
  // and again at RefreshRowFilter; a row that changes keeps its place until then, and a row
  // the dataset is inserting is always shown. While the dataset's cursor is on a hidden row
  // the grid shows no current row.
  using RowFilter = RowFilterModel::Keep;
  void SetRowFilter(RowFilter keep);
  // Judges every row again, after the criterion changed (a keystroke in a search box). An
  // open cell editor is written first. Selected rows that stay shown stay selected.
  void RefreshRowFilter();
  bool RowFiltered() const { return static_cast<bool>(row_filter_); }
  // The dataset's view row behind an index of the view's model (or of Model()); -1 none.
  int DataSetRowAt(const QModelIndex& view_index) const;
  // The view's index of a dataset view row; invalid when the row is hidden or none.
  QModelIndex ViewIndexOf(int dataset_row, int column) const;

  // Several rows selected at once; off by default (the current cell is the selection).
  // While on, Ctrl+click toggles a row, Shift+click selects a range, Ctrl+A selects every
  // row shown and a plain click selects only its row; the dataset's cursor moves with the
  // current row as always, and a move of the cursor leaves the selection as it is.
  bool MultiSelect() const { return multi_select_; }
  void SetMultiSelect(bool on);
  // The selected rows that are shown, as dataset view rows, ascending.
  std::vector<int> SelectedDataSetRows() const;

  // Whether the Insert key adds a row and Ctrl+Delete deletes one; on by default. Off for
  // pages whose own buttons add and delete rows: the keys then do nothing here.
  bool RowInsertDelete() const { return row_insert_delete_; }
  void SetRowInsertDelete(bool on) { row_insert_delete_ = on; }

  // In-place editing: off at start; while off no cell editor opens; while on, F2, typing
  // or a double click opens the editor on the current cell. Switching it off while an
  // editor is open writes the editor's text first.
  bool Editing() const { return editing_; }
  void SetEditing(bool on);
  // Writes the text of an open cell editor into its row and closes the editor; editing
  // stays switched as it is. For actions that act on the data (Apply, closing) while the
  // focus stays in the editor.
  void CommitOpenEditor();

  // Called for every key press before the grid's own handling, also while a cell editor
  // is open; it cannot swallow the key (the grid handles the key afterwards, with the
  // editing switch as the callback left it).
  std::function<void(DBGrid& grid, int key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
  // Title buttons: asked per column whether its title acts as a button (no callback: no
  // title buttons).
  std::function<bool(DBGrid& grid, const std::string& field)> OnCheckButton;
  // A click on a title that is a button; without a callback the grid sets the dataset's
  // IndexFieldNames to the field.
  std::function<void(DBGrid& grid, const std::string& field)> OnTitleBtnClick;
  // Asked per title button whether it shows the ascending sort marker; without a callback
  // the marker shows where the dataset's IndexFieldNames equals the column's field name
  // exactly (letter case included).
  std::function<bool(DBGrid& grid, const std::string& field)> OnGetBtnParams;
  // Asks the title callbacks again. The grid does so by itself (shortly after) whenever
  // the dataset changes, when it is shown and after a title button click.
  void RefreshTitles();
  bool IsTitleButton(int column) const;
  bool ShowsSortMarker(int column) const;

  // The column (index in column order) that holds the current cell.
  int SelectedIndex() const;
  void SetSelectedIndex(int column);
  std::string SelectedField() const;
  void SetSelectedField(std::string_view field);

  // Per column in the grid's (visual) column order: the field, its position from 0 and its
  // width in pixels as shown.
  struct ColumnLayout {
    std::string field;
    int index;
    int width;
  };
  std::vector<ColumnLayout> ColumnLayouts() const;
  // Puts columns at the stored positions and widths; unknown fields and absurd widths
  // (<= 0 or > 5000) are skipped, missing ones keep theirs.
  void ApplyColumnLayout(const std::vector<ColumnLayout>& layout);

  // Whether Ctrl+Delete asks "Delete record?" first; on by default.
  bool ConfirmDelete() const { return confirm_delete_; }
  void SetConfirmDelete(bool confirm) { confirm_delete_ = confirm; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void keyboardSearch(const QString& search) override;
  void showEvent(QShowEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  friend class GridDelegate;
  friend class TitleHeader;
  friend class RowIndicator;

  // Runs OnKeyDown; false when it raised (the key is then dropped).
  bool AnnounceKey(const QKeyEvent& event);
  void HandleKey(QKeyEvent* event);
  // A key pressed in the cell editor; true when the grid took it from the editor.
  bool EditorKeyPress(QWidget* editor, QKeyEvent* event);
  void EditorOpened(QWidget* editor);
  void EditorClosing(QWidget* editor);
  void CloseEditor(bool write);
  void LeaveByTab(bool forward);
  void DeleteCurrentRow();
  void CancelUntouchedInsert();
  void TitleClicked(int column);
  void ScheduleTitleRefresh();
  void FollowDataSetCursor();
  void MoveDataSetTo(const QModelIndex& index);
  // The view row of the dataset's current row; -1 when it has none or the search hides it.
  int CurrentViewRow() const;
  // How the selection takes a current row the grid sets itself.
  QItemSelectionModel::SelectionFlags FollowFlags() const;
  // The selected rows as rows of the model over the dataset, ascending.
  std::vector<int> SelectedSourceRows() const;
  void SelectSourceRows(const std::vector<int>& source_rows);
  void ApplyDesignedWidths();
  void FitFontToRows();
  void OnFocusChanged(QWidget* old, QWidget* now);

  DataSetModel* model_ = nullptr;   // owned as a child
  RowFilterModel* rows_ = nullptr;  // the view's model over model_, owned as a child
  RowFilter row_filter_;
  bool editing_ = false;
  bool confirm_delete_ = true;
  bool multi_select_ = false;
  bool row_insert_delete_ = true;
  bool syncing_ = false;  // the grid follows the dataset: no move back
  bool moving_ = false;   // the grid moves the dataset: its report needs no following
  bool titles_due_ = false;
  int selected_column_ = 0;
  std::vector<bool> title_buttons_;
  std::vector<bool> sort_markers_;
  std::vector<ColumnLayout> layout_across_reset_;
  QPointer<QWidget> editor_;
  const QKeyEvent* forwarded_key_ = nullptr;  // handed on to a cell editor that it opens
};

}  // namespace tovra::client::widgets
