#pragma once

// The cross table on screen: a table view over a CrossTableModel with cells of 75 x 17
// design pixels, 1-pixel grid lines in the window-text colour, headings on the button
// face, and captions over the row headings ("USER") and over the column headings
// ("QVB Name"). Nothing can be rearranged or resized by the user.
//
// Every section has the same fixed size, so the view finds the visible cells by
// arithmetic and paints only those; nothing asks the model about every row or column.
// The one pass over all users is the measuring of the row headings' width when a table
// arrives, done on the table's own text rather than through the model.

#include <QElapsedTimer>
#include <QString>
#include <QTableView>

class QLabel;

namespace tovra::client::widgets {

class CrossTableModel;
class RowHeadings;
class ColumnHeadings;

class CrossTableView : public QTableView {
  Q_OBJECT
 public:
  explicit CrossTableView(QWidget* parent = nullptr);
  ~CrossTableView() override;

  // The view's own model, shown unless setModel gave it another one.
  CrossTableModel* Model() const { return own_model_; }

  void SetCaptions(const QString& rows, const QString& columns);
  QString RowCaption() const;
  QString ColumnCaption() const;

  // The selected cell; -1, -1 when there is none.
  int SelectedRow() const;
  int SelectedColumn() const;

  void reset() override;
  // Typing goes to the first user whose name starts with the letters typed in quick
  // succession (exact case), keeping the column; the names are sorted, so this is a
  // binary search rather than a scan of every row.
  void keyboardSearch(const QString& search) override;

 signals:
  // Another cell was selected, by mouse or keyboard; -1, -1 when none is any more (a new
  // table was shown).
  void cellSelected(int row, int column);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void updateGeometries() override;

 private:
  void Announce(int row, int column);

  CrossTableModel* own_model_;
  RowHeadings* rows_;
  ColumnHeadings* columns_;
  QLabel* row_caption_;
  QString typed_;
  QElapsedTimer typed_timer_;
  int announced_row_ = -1;
  int announced_column_ = -1;
};

}  // namespace tovra::client::widgets
