#pragma once

// The data-aware navigator: a row of small buttons that move a dataset's cursor, insert and
// delete rows. The program can hook in before each action, after a confirmed delete and
// after every press.

#include <QWidget>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

#include "dataset/client_dataset.h"

class QAbstractButton;
class QToolButton;

namespace tovra::client::widgets {

enum class NavButton { First, Prior, Next, Last, Insert, Delete };

class DBNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit DBNavigator(QWidget* parent = nullptr);
  ~DBNavigator() override;

  void SetDataSet(dataset::ClientDataSet* dataset);
  dataset::ClientDataSet* DataSet() const;
  void SetVisibleButtons(std::initializer_list<NavButton> buttons);  // the others hidden
  QAbstractButton* Button(NavButton button) const;
  // Whether Delete asks "Delete record?" first; on by default.
  bool ConfirmDelete() const { return confirm_delete_; }
  void SetConfirmDelete(bool confirm) { confirm_delete_ = confirm; }

  // A press runs: BeforeAction(button), the button's own action on the dataset
  // (First/Prior/Next/Last move the cursor; Insert inserts a row; Delete asks "Delete
  // record?" with OK and Cancel when ConfirmDelete, and on OK calls OnDeleteConfirmed and
  // deletes), then OnClick(button), also when the delete was cancelled. An error in any
  // step is shown and ends the press there. A cell editor open in a view that has the focus
  // writes its text first.
  std::function<void(NavButton)> BeforeAction;
  std::function<void(NavButton)> OnDeleteConfirmed;
  std::function<void(NavButton)> OnClick;

  // Enables the buttons as the dataset's state allows; the navigator calls it whenever
  // the dataset changes.
  void UpdateButtons();

 private:
  void Press(NavButton button);

  std::unique_ptr<dataset::DataSource> source_;
  std::array<QToolButton*, 6> buttons_{};
  bool confirm_delete_ = true;
};

}  // namespace tovra::client::widgets
