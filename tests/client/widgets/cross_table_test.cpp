// The cross table of users against databases: the pivot (greatest level per user and
// database, order, sparse storage), the model's texts, colours and headings, marks for a
// preview, and the view as a user meets it (painted colours, fixed cells, a clicked cell,
// only the visible cells asked for).
//
// Set TOVRA_CROSS_TABLE_GRAB to a file name to keep the picture the painting test takes.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/widgets/cross_table_data.h"
#include "client/widgets/cross_table_model.h"
#include "client/widgets/cross_table_view.h"
#include "client/widgets/dpi.h"
#include "dataset/client_dataset.h"
#include "widgets_test_support.h"

// Colours in failure messages as their numbers.
inline void PrintTo(const QColor& colour, std::ostream* out) {
  *out << colour.name(QColor::HexArgb).toStdString();
}

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::FieldType;
using dataset::Value;
using testing_support::ClickAt;
using testing_support::FieldOf;
using testing_support::ModelTesterFailures;
using Row = CrossTableData::Row;

// The rows of the small fixture, as a provider of user rights delivers them.
std::vector<Row> FixtureRows() {
  return {
      {"alice", 7, "Quality Management", 3},
      {"alice", 2, "Invoices", 1},
      {"alice", 2, "Invoices", 4},  // the same user and database again: the greatest wins
      {"alice", 2, "Invoices", 2},
      {"bob", 7, "Quality Management", 5},
      {"bob", 2, "Invoices", 0},
      {"bob", 11, "", 2},  // no row names database 11
      {"bob", 9, "First", std::nullopt},
      {"3", 7, "Quality Management", 2},  // a user whose name is a level
      {"3", 5, "", 1},
      {"Zed", 5, "Archive", 4},  // the first row that names database 5
      {"Zed", 9, "Second", -1},
      {"\xC3\xA9mile", 2, "Invoices", 3},  // "émile"
  };
}

// The same rows in a dataset, under field names of the caller's choosing.
void LoadRows(ClientDataSet& ds, const std::vector<Row>& rows, const char* user = "USERNAME",
              const char* id = "ID", const char* name = "NAME", const char* level = "MAX_OF_ID") {
  dataset::DataPacket packet;
  packet.fields = {FieldOf(user, FieldType::String, 40), FieldOf(id, FieldType::Int32),
                   FieldOf(name, FieldType::String, 120), FieldOf(level, FieldType::Int32)};
  for (const Row& row : rows) {
    packet.rows.push_back({Value{row.user}, Value{row.database_id},
                           row.database_name.empty() ? Value{} : Value{row.database_name},
                           row.level ? Value{std::int64_t{*row.level}} : Value{}});
  }
  ds.LoadFromPacket(std::move(packet));
}

const CrossTableFields kFields{"USERNAME", "ID", "NAME", "MAX_OF_ID"};

CrossTableData FixtureFromDataSet() {
  ClientDataSet ds;
  LoadRows(ds, FixtureRows());
  return CrossTableData::FromDataSet(ds, kFields);
}

std::vector<std::string> UserNames(const CrossTableData& data) {
  std::vector<std::string> names;
  for (int row = 0; row < data.UserCount(); ++row)
    names.emplace_back(data.UserName(row));
  return names;
}

std::vector<std::int64_t> DatabaseIds(const CrossTableData& data) {
  std::vector<std::int64_t> ids;
  for (int column = 0; column < data.DatabaseCount(); ++column)
    ids.push_back(data.DatabaseId(column));
  return ids;
}

// --- The pivot ---

TEST(CrossTableData, EachCellIsTheGreatestLevelOfItsUserAndDatabaseAndHeadingsComeFromNames) {
  const CrossTableData data = FixtureFromDataSet();
  ASSERT_EQ(UserNames(data),
            (std::vector<std::string>{"3", "Zed", "alice", "bob", "\xC3\xA9mile"}));
  ASSERT_EQ(DatabaseIds(data), (std::vector<std::int64_t>{2, 5, 7, 9, 11}));

  const struct {
    const char* user;
    std::int64_t database;
    std::optional<int> level;
  } cells[] = {
      {"alice", 7, 3}, {"alice", 2, 4}, {"alice", 5, std::nullopt}, {"bob", 7, 5},
      {"bob", 2, 0},   {"bob", 11, 2},  {"bob", 9, std::nullopt},   {"3", 7, 2},
      {"3", 5, 1},     {"Zed", 9, -1},  {"Zed", 2, std::nullopt},   {"\xC3\xA9mile", 2, 3},
  };
  for (const auto& cell : cells) {
    SCOPED_TRACE(std::string(cell.user) + " on " + std::to_string(cell.database));
    const int row = data.RowOfUser(cell.user);
    const int column = data.ColumnOfDatabase(cell.database);
    ASSERT_GE(row, 0);
    ASSERT_GE(column, 0);
    EXPECT_EQ(data.Level(row, column), cell.level);
  }

  const struct {
    std::int64_t id;
    const char* name;
  } headings[] = {
      {2, "Invoices"}, {5, "Archive"}, {7, "Quality Management"}, {9, "First"}, {11, ""}};
  for (const auto& heading : headings)
    EXPECT_EQ(data.DatabaseName(data.ColumnOfDatabase(heading.id)), heading.name) << heading.id;

  EXPECT_EQ(data.RowOfUser("carol"), -1);
  EXPECT_EQ(data.RowOfUser("al"), -1);
  EXPECT_EQ(data.ColumnOfDatabase(8), -1);
  EXPECT_EQ(data.ColumnOfDatabase(12), -1);
  EXPECT_EQ(data.Level(-1, 0), std::nullopt);
  EXPECT_EQ(data.Level(0, data.DatabaseCount()), std::nullopt);
}

TEST(CrossTableData, RowCellsAreSortedByColumnAndHoldOnlyCellsWithALevel) {
  const CrossTableData data = FixtureFromDataSet();
  const CrossTableData::RowCells bob = data.CellsOfRow(data.RowOfUser("bob"));
  const auto column = [&](std::int64_t id) { return data.ColumnOfDatabase(id); };
  EXPECT_EQ(std::vector<int>(bob.columns.begin(), bob.columns.end()),
            (std::vector<int>{column(2), column(7), column(11)}));
  EXPECT_EQ(std::vector<int>(bob.levels.begin(), bob.levels.end()), (std::vector<int>{0, 5, 2}));
  EXPECT_EQ(data.CellCount(), 10);
}

TEST(CrossTableData, EveryWayOfBuildingGivesTheSameTableWhateverTheRowOrder) {
  const CrossTableData expected = FixtureFromDataSet();
  std::vector<Row> rows = FixtureRows();

  EXPECT_EQ(CrossTableData::Build(rows), expected);

  CrossTableData::Builder builder;
  for (const Row& row : rows)
    builder.Add(row.user, row.database_id, row.database_name, row.level);
  EXPECT_EQ(builder.Finish(), expected);
  EXPECT_EQ(builder.Finish(), CrossTableData()) << "a finished builder starts empty";

  // Any order of the rows, as long as a database's naming rows keep their order.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(rows.begin(), rows.end(), random);
    std::stable_partition(rows.begin(), rows.end(), [](const Row& r) {
      return r.database_name != "Second";  // "First" names database 9 before it
    });
    EXPECT_EQ(CrossTableData::Build(rows), expected) << "round " << round;
  }

  // Field names are the caller's, matched without regard to case.
  ClientDataSet renamed;
  LoadRows(renamed, FixtureRows(), "LOGIN", "QVB", "QVB_NAME", "LVL");
  EXPECT_EQ(CrossTableData::FromDataSet(renamed, {"login", "qvb", "Qvb_Name", "lvl"}), expected);
}

// The rows of the named users replaced: what a whole build of the new rows gives, on the
// rows and columns of both tables.
TEST(CrossTableData, AnOverlayReplacesTheNamedRowsAndKeepsEveryRowAndColumn) {
  const CrossTableData base = CrossTableData::Build({
      {"alice", 1, "Archive", 2},
      {"bob", 1, "Archive", 3},
      {"bob", 5, "Sales", 1},
      {"dora", 5, "Sales", 4},
  });
  // bob loses Archive and gets a database nobody had; carl is new; alice loses everything.
  const CrossTableData rows = CrossTableData::Build({
      {"bob", 5, "Sales", 2},
      {"bob", 9, "Ledger", 4},
      {"carl", 1, "", 1},
  });
  const CrossTableData overlay = CrossTableData::Overlay(base, rows, {"carl", "alice", "bob"});
  EXPECT_EQ(UserNames(overlay), (std::vector<std::string>{"alice", "bob", "carl", "dora"}));
  EXPECT_EQ(DatabaseIds(overlay), (std::vector<std::int64_t>{1, 5, 9}));
  EXPECT_EQ(overlay.DatabaseName(0), "Archive");  // the base names it, the rows do not
  EXPECT_EQ(overlay.DatabaseName(2), "Ledger");
  const auto level = [&](const char* user, std::int64_t database) {
    return overlay.Level(overlay.RowOfUser(user), overlay.ColumnOfDatabase(database));
  };
  EXPECT_EQ(overlay.CellsOfRow(overlay.RowOfUser("alice")).columns.size(), 0u);
  EXPECT_EQ(level("bob", 1), std::nullopt);
  EXPECT_EQ(level("bob", 5), 2);
  EXPECT_EQ(level("bob", 9), 4);
  EXPECT_EQ(level("carl", 1), 1);
  EXPECT_EQ(level("dora", 5), 4);  // not named: the base's row
  EXPECT_EQ(overlay.CellCount(), 4);
  // Nothing replaced and nothing new: the base itself.
  EXPECT_TRUE(CrossTableData::Overlay(base, CrossTableData(), {}) == base);
}

TEST(CrossTableData, ReadsTheDataSetsViewWithoutMovingItsCursor) {
  ClientDataSet ds;
  LoadRows(ds, FixtureRows());
  ds.SetRecNo(4);
  ds.SetFilter("USERNAME <> 'bob'");
  ds.SetFiltered(true);
  const int rec_no = ds.RecNo();
  const CrossTableData data = CrossTableData::FromDataSet(ds, kFields);
  EXPECT_EQ(ds.RecNo(), rec_no);
  EXPECT_EQ(data.RowOfUser("bob"), -1) << "rows the filter hides are left out";
  EXPECT_EQ(data.ColumnOfDatabase(11), -1) << "only bob has database 11";
  EXPECT_EQ(data.UserCount(), 4);

  ClientDataSet closed;
  EXPECT_TRUE(CrossTableData::FromDataSet(closed, kFields).Empty());
  EXPECT_THROW(CrossTableData::FromDataSet(ds, {"USERNAME", "ID", "NAME", "LEVEL"}),
               dataset::DataSetError);
}

TEST(CrossTableData, ValuesOfOtherTypesAndNullsAreReadAsTheGridShowsThem) {
  dataset::DataPacket packet;
  packet.fields = {FieldOf("USERNAME", FieldType::String, 40), FieldOf("ID", FieldType::Int64),
                   FieldOf("NAME", FieldType::String, 120), FieldOf("MAX_OF_ID", FieldType::Float)};
  packet.rows = {
      {Value{std::string("ann")}, Value{std::int64_t{1}}, Value{std::string("One")}, Value{2.6}},
      {Value{std::string("ann")}, Value{std::int64_t{2}}, Value{std::string("Two")}, Value{}},
      {Value{}, Value{std::int64_t{3}}, Value{std::string("Three")}, Value{4.0}},    // no user
      {Value{std::string("ann")}, Value{}, Value{std::string("None")}, Value{4.0}},  // no ID
      {Value{std::string("ben")}, Value{std::int64_t{1}}, Value{std::string("One")}, Value{-0.4}},
  };
  ClientDataSet ds;
  ds.LoadFromPacket(std::move(packet));
  const CrossTableData data = CrossTableData::FromDataSet(ds, kFields);
  ASSERT_EQ(UserNames(data), (std::vector<std::string>{"ann", "ben"}));
  ASSERT_EQ(DatabaseIds(data), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(data.Level(0, 0), 3) << "fractions are rounded, as \"#\" shows them";
  EXPECT_EQ(data.Level(0, 1), std::nullopt);
  EXPECT_EQ(data.Level(1, 0), 0);
}

// 100 users and 100 databases with one row per user, against every user on every database.
TEST(CrossTableData, MemoryGrowsWithTheRowsNotWithUsersTimesDatabases) {
  const auto build = [](int per_user) {
    CrossTableData::Builder builder;
    for (int user = 0; user < 100; ++user) {
      const std::string name = "user" + std::to_string(1000 + user);
      for (int k = 0; k < per_user; ++k) {
        const int database = (user + k) % 100;
        builder.Add(name, database, "Database " + std::to_string(database), 1 + database % 4);
      }
    }
    return builder.Finish();
  };
  const CrossTableData sparse = build(1);
  const CrossTableData full = build(100);
  ASSERT_EQ(sparse.UserCount(), 100);
  ASSERT_EQ(sparse.DatabaseCount(), 100);
  ASSERT_EQ(full.CellCount(), 10000);
  // What the names and offsets cost is the same in both; the cells cost a few bytes each.
  const double per_cell = static_cast<double>(full.MemoryBytes() - sparse.MemoryBytes()) /
                          (full.CellCount() - sparse.CellCount());
  EXPECT_LE(per_cell, 12.0);
  EXPECT_LT(sparse.MemoryBytes() * 10, full.MemoryBytes());

  // 20,000 users on 500 databases, one row each: a dense table would hold ten million cells.
  CrossTableData::Builder wide;
  for (int user = 0; user < 20000; ++user)
    wide.Add("u" + std::to_string(user), user % 500, "D", 1);
  const CrossTableData large = wide.Finish();
  ASSERT_EQ(large.DatabaseCount(), 500);
  EXPECT_LT(large.MemoryBytes(), 20000u * 40u);
}

// --- The model ---

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 128, 0);

struct CellCase {
  const char* user;
  std::int64_t database;
  QString text;
  QColor colour;  // invalid: the data colour
  QVariant level;
};

TEST(CrossTableModel, CellsShowTheirLevelAsAColourAndTextOnlyWhereNoColourSaysIt) {
  CrossTableModel model;
  model.SetData(FixtureFromDataSet());
  const CrossTableData& data = model.Data();
  const CellCase cases[] = {
      {"alice", 7, "", kYellow, 3}, {"alice", 2, "", kGreen, 4},
      {"3", 5, "", kRed, 1},        {"bob", 11, "", kBlue, 2},
      {"alice", 5, "", {}, {}},     {"bob", 9, "", {}, {}},
      {"bob", 7, "", {}, 5},        {"bob", 2, "", {}, 0},
      {"Zed", 9, "-1", {}, -1},     {"\xC3\xA9mile", 2, "", kYellow, 3},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + std::to_string(c.database));
    const QModelIndex index =
        model.index(data.RowOfUser(c.user), data.ColumnOfDatabase(c.database));
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), c.text);
    const QColor expected = c.colour.isValid() ? c.colour : CrossTableModel::DataColour();
    EXPECT_EQ(index.data(Qt::BackgroundRole).value<QColor>(), expected);
    EXPECT_EQ(index.data(CrossTableModel::kLevelRole), c.level);
    EXPECT_EQ(index.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    EXPECT_FALSE(index.flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(CrossTableModel::DataColour(), QApplication::palette().color(QPalette::ToolTipBase));
  EXPECT_EQ(model.index(data.RowOfUser("alice"), data.ColumnOfDatabase(7))
                .data(Qt::ToolTipRole)
                .toString(),
            "alice on Quality Management: level 3");
  EXPECT_EQ(
      model.index(data.RowOfUser("bob"), data.ColumnOfDatabase(9)).data(Qt::ToolTipRole).toString(),
      "bob on First: no level");
}

TEST(CrossTableModel, RowsAreHeadedByUserNamesUncolouredAndColumnsByDatabaseNames) {
  CrossTableModel model;
  model.SetData(FixtureFromDataSet());
  ASSERT_EQ(model.rowCount(), 5);
  ASSERT_EQ(model.columnCount(), 5);
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    rows << model.headerData(row, Qt::Vertical).toString();
    EXPECT_FALSE(model.headerData(row, Qt::Vertical, Qt::BackgroundRole).isValid());
  }
  EXPECT_EQ(rows, (QStringList{"3", "Zed", "alice", "bob", QString::fromUtf8("\xC3\xA9mile")}));
  QStringList columns;
  QList<qlonglong> ids;
  for (int column = 0; column < model.columnCount(); ++column) {
    columns << model.headerData(column, Qt::Horizontal).toString();
    ids << model.headerData(column, Qt::Horizontal, CrossTableModel::kKeyRole).toLongLong();
  }
  EXPECT_EQ(columns, (QStringList{"Invoices", "Archive", "Quality Management", "First", "11"}));
  EXPECT_EQ(ids, (QList<qlonglong>{2, 5, 7, 9, 11}));
  EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(), "Database 11");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
            "Quality Management (database 7)");
  EXPECT_FALSE(model.headerData(5, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(-1, Qt::Vertical).isValid());
}

TEST(CrossTableModel, PassesTheModelTesterThroughNewTablesAndMarks) {
  ModelTesterFailures failures;
  CrossTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.SetData(FixtureFromDataSet(), {{0, 1, 1, 2}});
  model.SetMarks({{1, 1, std::nullopt, 4}, {2, 0, 3, std::nullopt}});
  model.SetData(CrossTableData());
  auto shared = std::make_shared<const CrossTableData>(FixtureFromDataSet());
  model.SetData(shared);
  EXPECT_EQ(model.SharedData(), shared) << "the table is shared, not copied";
  model.SetMarks({});
  EXPECT_EQ(resets.count(), 3) << "one reset per table";
  EXPECT_EQ(failures.Take(), QStringList());
}

TEST(CrossTableModel, MarksCarryBeforeAndAfterAndReportTheCellsTheyTouch) {
  CrossTableModel model;
  model.SetData(FixtureFromDataSet());
  std::vector<std::pair<QModelIndex, QModelIndex>> changed;
  QObject::connect(
      &model, &QAbstractItemModel::dataChanged,
      [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from, to); });

  model.SetMarks({
      {3, 4, 2, 3},
      {1, 0, std::nullopt, 2},
      {3, 1, 5, std::nullopt},
      {2, 2, 1, 3},   // alice on 7, whose level 3 is the level after
      {1, 0, 1, 4},   // the later mark of a cell wins
      {9, 0, 1, 2},   // no such row
      {0, -1, 1, 2},  // no such column
  });
  ASSERT_EQ(model.Marks().size(), 4u);
  EXPECT_EQ(model.index(1, 0).data(CrossTableModel::kMarkRole).toString(),
            QString::fromUtf8("1 → 4"));
  EXPECT_EQ(model.index(3, 1).data(CrossTableModel::kMarkRole).toString(),
            QString::fromUtf8("5 → none"));
  EXPECT_FALSE(model.index(3, 2).data(CrossTableModel::kMarkRole).isValid());
  EXPECT_EQ(model.index(3, 4).data(Qt::ToolTipRole).toString(),
            QString::fromUtf8("bob on 11: level 2 → 3"));
  // The corner of a marked cell shows the side of the change the cell does not.
  const struct {
    int row;
    int column;
    QColor colour;
  } corners[] = {{2, 2, kRed},                            // shows after: before is 1
                 {3, 4, kYellow},                         // shows before (2): after is 3
                 {1, 0, kGreen},                          // shows neither: after
                 {3, 1, CrossTableModel::DataColour()}};  // before is 5, which has no colour
  for (const auto& corner : corners) {
    EXPECT_EQ(model.index(corner.row, corner.column)
                  .data(CrossTableModel::kMarkColourRole)
                  .value<QColor>(),
              corner.colour)
        << corner.row << "," << corner.column;
  }
  EXPECT_FALSE(model.index(0, 0).data(CrossTableModel::kMarkColourRole).isValid());
  ASSERT_NE(model.MarkAt(3, 4), nullptr);
  EXPECT_EQ(model.MarkAt(3, 4)->after, 3);
  EXPECT_EQ(model.MarkAt(0, 0), nullptr);
  // One span per row that has marks.
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0], std::pair(model.index(1, 0), model.index(1, 0)));
  EXPECT_EQ(changed[1], std::pair(model.index(2, 2), model.index(2, 2)));
  EXPECT_EQ(changed[2], std::pair(model.index(3, 1), model.index(3, 4)));

  // Cells that lose their mark are reported too.
  changed.clear();
  model.SetMarks({{0, 0, 1, 2}});
  EXPECT_EQ(changed.size(), 4u);
  EXPECT_EQ(model.index(0, 0).data(CrossTableModel::kMarkRole).toString(),
            QString::fromUtf8("1 → 2"));

  // A new table comes without the old table's marks.
  model.SetData(FixtureFromDataSet());
  EXPECT_TRUE(model.Marks().empty());
}

// --- The view ---

// 40 users on 8 databases with every level, 0, a level without a colour and gaps.
std::vector<Row> PictureRows() {
  const char* const databases[] = {"Contracts",          "Invoices",          "Personnel Files",
                                   "Projects",           "Archive",           "Correspondence",
                                   "Quality Management", "Technical Drawings"};
  const char* const first[] = {"anna", "ben", "clara", "david", "emma", "felix", "greta", "hans"};
  const char* const last[] = {"meier", "krause", "weber", "fischer", "schulz"};
  std::vector<Row> rows;
  for (int user = 0; user < 40; ++user) {
    const std::string name = user == 7 ? "3" : std::string(1, first[user % 8][0]) + last[user / 8];
    for (int database = 1; database <= 8; ++database) {
      const int pick = (user * 5 + database * 3) % 9;
      if (pick >= 7)
        continue;  // a gap
      rows.push_back({name, database, databases[database - 1], pick <= 4 ? pick : pick - 1});
    }
  }
  return rows;
}

// A pixel of the view's picture, at a point of its viewport.
QColor PixelAt(const QImage& image, const CrossTableView& view, QPoint viewport_point) {
  return image.pixelColor(view.viewport()->mapTo(&view, viewport_point));
}

TEST(CrossTableView, PaintsEveryVisibleCellInItsColourUnderFixedHeadingsAndCaptions) {
  CrossTableView view;
  view.Model()->SetData(CrossTableData::Build(PictureRows()),
                        {{2, 1, 2, 3}, {5, 6, std::nullopt, 1}});
  view.resize(760, 780);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setCurrentIndex(view.model()->index(4, 2));
  QCoreApplication::processEvents();

  EXPECT_EQ(view.columnWidth(0), Scaled(75, &view));
  EXPECT_EQ(view.rowHeight(0), Scaled(17, &view));
  for (QHeaderView* header : {view.horizontalHeader(), view.verticalHeader()}) {
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(header->sectionsMovable());
    EXPECT_FALSE(header->sectionsClickable());
  }
  EXPECT_EQ(view.RowCaption(), "USER");
  EXPECT_EQ(view.ColumnCaption(), "QVB Name");

  const QImage image = view.grab().toImage();
  if (const QByteArray path = qgetenv("TOVRA_CROSS_TABLE_GRAB"); !path.isEmpty())
    image.save(QString::fromLocal8Bit(path));

  const QColor grid = view.palette().color(QPalette::WindowText);
  const QRect shown = view.viewport()->rect();
  int checked = 0;
  for (int row = 0; row < view.model()->rowCount(); ++row) {
    for (int column = 0; column < view.model()->columnCount(); ++column) {
      const QModelIndex index = view.model()->index(row, column);
      const QRect cell = view.visualRect(index);
      if (!shown.contains(cell))
        continue;
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
      // Left of the centre, clear of a "-1" and inside the frames of marks and selection.
      EXPECT_EQ(PixelAt(image, view, QPoint(cell.left() + 5, cell.center().y())),
                index.data(Qt::BackgroundRole).value<QColor>());
      EXPECT_EQ(PixelAt(image, view, QPoint(cell.right(), cell.center().y())), grid);
      EXPECT_EQ(PixelAt(image, view, QPoint(cell.center().x(), cell.bottom())), grid);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 40 * 8) << "the whole fixture fits the window";

  // The user named "3" keeps the button face behind its name.
  const int three = view.Model()->Data().RowOfUser("3");
  const QRect heading(0, view.verticalHeader()->sectionViewportPosition(three),
                      view.verticalHeader()->width(), view.rowHeight(three));
  EXPECT_EQ(image.pixelColor(view.verticalHeader()->viewport()->mapTo(
                &view, QPoint(heading.right() - 2, heading.center().y()))),
            view.palette().color(QPalette::Button));
  // The captions sit in the corner and above the column headings, which stay readable.
  const auto* corner = view.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(corner, nullptr);
  EXPECT_EQ(corner->geometry().size(),
            QSize(view.verticalHeader()->width(), view.horizontalHeader()->height()));
  EXPECT_GE(view.horizontalHeader()->height(), 3 * view.fontMetrics().height());
}

TEST(CrossTableView, AClickedOrTypedCellIsAnnouncedAndANewTableAnnouncesNone) {
  CrossTableView view;
  view.Model()->SetData(FixtureFromDataSet());
  view.resize(600, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QSignalSpy selected(&view, &CrossTableView::cellSelected);

  const int alice = view.Model()->Data().RowOfUser("alice");
  const int quality = view.Model()->Data().ColumnOfDatabase(7);
  ClickAt(view.viewport(), view.visualRect(view.model()->index(alice, quality)).center());
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0), (QVariantList{alice, quality}));
  EXPECT_EQ(view.SelectedRow(), alice);
  EXPECT_EQ(view.SelectedColumn(), quality);

  ClickAt(view.viewport(), view.visualRect(view.model()->index(alice, quality)).center());
  EXPECT_EQ(selected.count(), 1) << "the same cell again is no news";
  testing_support::Key(&view, Qt::Key_Down);
  ASSERT_EQ(selected.count(), 2);
  EXPECT_EQ(selected.at(1), (QVariantList{alice + 1, quality}));

  // Typing a name's first letters goes to that user's row, in the same column.
  testing_support::Type(&view, "Ze");
  ASSERT_EQ(selected.count(), 3);
  EXPECT_EQ(selected.at(2), (QVariantList{view.Model()->Data().RowOfUser("Zed"), quality}));

  view.Model()->SetData(FixtureFromDataSet());
  ASSERT_EQ(selected.count(), 4);
  EXPECT_EQ(selected.at(3), (QVariantList{-1, -1}));
  EXPECT_EQ(view.SelectedRow(), -1);
}

// A model that notes which rows and columns it is asked about.
class WatchedModel : public CrossTableModel {
 public:
  using CrossTableModel::CrossTableModel;
  QVariant data(const QModelIndex& index, int role) const override {
    Note(index.row(), index.column());
    return CrossTableModel::data(index, role);
  }
  void multiData(const QModelIndex& index, QModelRoleDataSpan span) const override {
    Note(index.row(), index.column());
    CrossTableModel::multiData(index, span);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Vertical)
      rows.insert(section);
    else
      columns.insert(section);
    return CrossTableModel::headerData(section, orientation, role);
  }
  void Note(int row, int column) const {
    rows.insert(row);
    columns.insert(column);
  }
  mutable std::set<int> rows;
  mutable std::set<int> columns;
};

TEST(CrossTableView, OnlyTheVisibleCellsAndHeadingsAreAskedFor) {
  // 20,000 users on 500 databases, three rows each.
  CrossTableData::Builder builder;
  for (int user = 0; user < 20000; ++user) {
    char name[16];
    std::snprintf(name, sizeof name, "user%05d", user);
    for (int k = 0; k < 3; ++k)
      builder.Add(name, (user * 7 + k * 131) % 500, "Database", 1 + (user + k) % 4);
  }
  WatchedModel model;
  model.SetData(builder.Finish());
  CrossTableView view;
  view.setModel(&model);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QCoreApplication::processEvents();

  const auto expect_only_visible = [&](const char* when) {
    SCOPED_TRACE(when);
    const int first_row = view.rowAt(0);
    const int last_row = view.rowAt(view.viewport()->height() - 1);
    const int first_column = view.columnAt(0);
    const int last_column = view.columnAt(view.viewport()->width() - 1);
    ASSERT_GE(first_row, 0);
    ASSERT_GT(last_row, first_row);
    ASSERT_GT(last_column, first_column);
    ASSERT_FALSE(model.rows.empty());
    // A row or column either side may be asked for while the view scrolls.
    EXPECT_GE(*model.rows.begin(), first_row - 1);
    EXPECT_LE(*model.rows.rbegin(), last_row + 1);
    EXPECT_GE(*model.columns.begin(), first_column - 1);
    EXPECT_LE(*model.columns.rbegin(), last_column + 1);
    model.rows.clear();
    model.columns.clear();
  };
  view.viewport()->repaint();
  view.verticalHeader()->viewport()->repaint();
  expect_only_visible("first paint");

  // One direction at a time: a cell under the mouse pointer is asked for its status tip as
  // the view scrolls beneath it.
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 10000);
  QCoreApplication::processEvents();
  view.viewport()->repaint();
  view.verticalHeader()->viewport()->repaint();
  expect_only_visible("after scrolling down to the middle");

  view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 250);
  QCoreApplication::processEvents();
  view.viewport()->repaint();
  view.horizontalHeader()->viewport()->repaint();
  expect_only_visible("after scrolling right to the middle");
}

}  // namespace
}  // namespace tovra::client::widgets
