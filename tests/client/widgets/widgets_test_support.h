#pragma once

// Pieces shared by the widget tests: a small table behind an in-memory provider, the text
// a cell shows, input through the window at a point of a widget, and the failures Qt's
// model tester reports.

#include <QAbstractItemModel>
#include <QByteArray>
#include <QPoint>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <string>
#include <utility>
#include <vector>

#include "dataset/client_dataset.h"
#include "dataset/value_text.h"
#include "gui_test_support.h"
#include "memory_provider.h"

namespace tovra::client::testing_support {

inline dataset::FieldDef FieldOf(std::string name, dataset::FieldType type, int size = 0,
                                 unsigned flags = dataset::kInUpdate | dataset::kInWhere) {
  dataset::FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  def.provider_flags = flags;
  return def;
}

// People: ID (key), NAME, GRP, delivered in the order ID 3, 1, 2, 5, 4.
inline void AddPeople(dataset::testing::MemoryProvider& provider, int extra_rows = 0) {
  using dataset::FieldType;
  using dataset::Value;
  auto& table = provider.AddTable(
      "people",
      {FieldOf("ID", FieldType::Int32, 0, dataset::kInKey | dataset::kInUpdate | dataset::kInWhere),
       FieldOf("NAME", FieldType::String, 20), FieldOf("GRP", FieldType::Int32)});
  const std::vector<std::pair<int, const char*>> rows = {
      {3, "Carol"}, {1, "alice"}, {2, "Bob"}, {5, "eve"}, {4, "Dave"}};
  for (const auto& [id, name] : rows)
    table.rows.push_back(
        {Value{std::int64_t{id}}, Value{std::string(name)}, Value{std::int64_t{id % 2}}});
  for (int i = 0; i < extra_rows; ++i)
    table.rows.push_back({Value{std::int64_t{100 + i}}, Value{"row " + std::to_string(i)},
                          Value{std::int64_t{i % 3}}});
}

inline void OpenPeople(dataset::testing::MemoryProvider& provider, dataset::ClientDataSet& ds,
                       int extra_rows = 0) {
  AddPeople(provider, extra_rows);
  ds.SetRemoteServer(&provider);
  ds.SetProviderName("people");
  ds.Open();
}

// The text of a field's value in a view row, as a grid shows it.
inline std::string CellText(const dataset::ClientDataSet& ds, int row, std::string_view field) {
  const dataset::Field& f = ds.FieldByName(field);
  return dataset::ValueToText(ds.ValueAt(row, f.Index()), f.DataType());
}

// A point of `widget` as its window sees it.
inline QPoint InWindow(const QWidget* widget, const QPoint& pos) {
  return widget->mapTo(widget->window(), pos);
}

inline void ClickAt(QWidget* widget, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(widget->window()->windowHandle(), button, modifiers, InWindow(widget, pos));
}

inline void DoubleClickAt(QWidget* widget, const QPoint& pos) {
  QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, InWindow(widget, pos));
}

// Keys go to whatever has the focus in the window, as the window system delivers them.
inline void Key(QWidget* any_in_window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(any_in_window->window()->windowHandle(), key, modifiers);
}

inline void Type(QWidget* any_in_window, const QString& text) {
  for (const QChar c : text)
    QTest::keyClick(any_in_window->window()->windowHandle(), c.toLatin1());
}

// What a model tells its views, in order: structural changes and changed rows.
class SignalLog {
 public:
  explicit SignalLog(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { log_.push_back("reset"); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged,
                     [this] { log_.push_back("layout"); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       log_.push_back("insert " + Range(first, last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int first, int last) {
                       log_.push_back("remove " + Range(first, last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                       log_.push_back("move " + std::to_string(first) + ">" + std::to_string(to));
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                       log_.push_back("changed " + Range(top_left.row(), bottom_right.row()));
                     });
  }
  std::vector<std::string> Take() { return std::exchange(log_, {}); }

 private:
  static std::string Range(int first, int last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
  }
  std::vector<std::string> log_;
};

// Failures of Qt's model tester arrive as warnings of its logging category.
class ModelTesterFailures {
 public:
  ModelTesterFailures() {
    sink_ = &messages_;
    previous_ = qInstallMessageHandler(&Handle);
  }
  ~ModelTesterFailures() {
    qInstallMessageHandler(previous_);
    sink_ = nullptr;
  }
  QStringList Take() { return std::exchange(messages_, {}); }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (sink_ != nullptr && type != QtDebugMsg && type != QtInfoMsg &&
        context.category != nullptr && QByteArray(context.category) == "qt.modeltest") {
      sink_->append(text);
      return;
    }
    if (previous_ != nullptr)
      previous_(type, context, text);
  }
  static inline QStringList* sink_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
  QStringList messages_;
};

}  // namespace tovra::client::testing_support
