// The check list with tab columns and row IDs, clicked and typed at through its window.

#include "client/widgets/tab_check_list.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/widgets/dpi.h"
#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using testing_support::ClickAt;
using testing_support::Key;
using testing_support::MessageBoxCatcher;

// A shown, active window holding one TabCheckList of four items with IDs 10, 20, 30 and 40. Every
// OnClickCheck is recorded in toggles as the current index and that item's check state after the
// toggle. Each test builds its own form, so checks, current item and toggles all start empty.
struct ListForm {
  ListForm() {
    auto* layout = new QVBoxLayout(&window);
    list = new TabCheckList(&window);
    layout->addWidget(list);
    // Three items have tabs and so two or three columns, and gamma has one. The filter test relies
    // on delta being the only first column that contains "elt", and on "fourth" standing after a
    // tab.
    list->SetItems(
        {{"alpha\tfirst", 10}, {"Beta\tsecond", 20}, {"gamma", 30}, {"delta\tfourth\tmore", 40}});
    // The callback reads ItemIndex, so the list must make the clicked item current before firing
    // it. The first test checks that pairing.
    list->OnClickCheck = [this](TabCheckList& l) {
      toggles.push_back({l.ItemIndex(), l.Checked(l.ItemIndex())});
    };
    window.resize(400, 200);
    window.show();
    // Key sends keys to whatever has the focus in the window, so the window must be active and the
    // list must hold the focus before any key test.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    list->setFocus();
  }
  QPoint Box(int index) const { return list->CheckBoxRect(index).center(); }
  // A point 80 pixels into the item's row at its vertical centre, which the tests treat as lying
  // on the text, past the check box. Clicks there select without toggling.
  QPoint Text(int index) const {
    const QRect item = list->visualRect(list->model()->index(index, 0));
    return {item.left() + 80, item.center().y()};
  }
  void Click(const QPoint& pos, Qt::MouseButton button = Qt::LeftButton) {
    // The click goes through the window at the mapped viewport point, so it takes the path of a
    // real mouse click.
    ClickAt(list->viewport(), pos, button);
  }
  // The check states of all items, in index order, whatever is filtered or current.
  std::vector<bool> Checks() const {
    std::vector<bool> out;
    for (int i = 0; i < list->Count(); ++i)
      out.push_back(list->Checked(i));
    return out;
  }

  QWidget window;
  TabCheckList* list;
  std::vector<std::pair<int, bool>> toggles;  // ItemIndex() and its state, per OnClickCheck
};

TEST(TabCheckList, AClickOnTheBoxTogglesAndReportsTheItem) {
  ListForm form;
  form.Click(form.Box(1));
  EXPECT_EQ(form.toggles, (std::vector<std::pair<int, bool>>{{1, true}}));
  // A click on a box also makes its item current.
  EXPECT_EQ(form.list->ItemIndex(), 1);
  form.Click(form.Box(3));
  form.Click(form.Box(1));
  // The second click on box 1 reports false: the state after the toggle, not before it.
  EXPECT_EQ(form.toggles, (std::vector<std::pair<int, bool>>{{1, true}, {3, true}, {1, false}}));
  EXPECT_EQ(form.Checks(), (std::vector<bool>{false, false, false, true}));
  // IDs stay with their items: item 3 keeps the 40 it was given in SetItems.
  EXPECT_EQ(form.list->ItemId(3), 40);
}

TEST(TabCheckList, AClickOnTheTextSelectsWithoutToggling) {
  ListForm form;
  form.Click(form.Text(2));
  EXPECT_EQ(form.list->ItemIndex(), 2);
  // A click at the far right of row 0 still hits that item, so the whole row width selects, and it
  // does not toggle.
  form.Click(QPoint(form.list->viewport()->width() - 3, form.Text(0).y()));  // far right
  EXPECT_EQ(form.list->ItemIndex(), 0);
  EXPECT_TRUE(form.toggles.empty());
  EXPECT_EQ(form.Checks(), (std::vector<bool>{false, false, false, false}));
}

TEST(TabCheckList, TheSpaceBarTogglesTheCurrentItem) {
  ListForm form;
  // While ItemIndex is -1, space has nothing to toggle and fires nothing.
  Key(form.list, Qt::Key_Space);  // no current item yet
  EXPECT_TRUE(form.toggles.empty());
  form.Click(form.Text(2));
  Key(form.list, Qt::Key_Space);
  // Down moves the current item from 2 to 3. The two spaces after it toggle item 3 on and then
  // off, and both are reported.
  Key(form.list, Qt::Key_Down);
  Key(form.list, Qt::Key_Space);
  Key(form.list, Qt::Key_Space);
  EXPECT_EQ(form.toggles, (std::vector<std::pair<int, bool>>{{2, true}, {3, true}, {3, false}}));
  EXPECT_EQ(form.Checks(), (std::vector<bool>{false, false, true, false}));
}

TEST(TabCheckList, ProgrammaticChangesFireNothing) {
  ListForm form;
  // SetChecked and SetItemIndex change state without calling OnClickCheck.
  form.list->SetChecked(0, true);
  form.list->SetChecked(2, true);
  form.list->SetChecked(2, false);
  form.list->SetItemIndex(3);
  EXPECT_TRUE(form.toggles.empty());
  EXPECT_EQ(form.Checks(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(form.list->ItemIndex(), 3);
  // New items: all unchecked, none current.
  form.list->SetItems({{"one", 1}, {"two\t2", 2}});
  EXPECT_EQ(form.list->Count(), 2);
  EXPECT_EQ(form.Checks(), (std::vector<bool>{false, false}));
  EXPECT_EQ(form.list->ItemIndex(), -1);
  // ItemText gives the item's text back with its tab, not split into columns.
  EXPECT_EQ(form.list->ItemText(1), "two\t2");
  EXPECT_EQ(form.list->ItemId(1), 2);
  EXPECT_TRUE(form.toggles.empty());
}

TEST(TabCheckList, EveryPressIsReportedBeforeTheListHandlesIt) {
  struct Case {
    const char* what;
    Qt::MouseButton button;
    std::function<QPoint(const ListForm&)> where;
    int item_at_pos;
    int index_after;
    bool toggled;
  };
  const auto below = [](const ListForm& form) {
    return QPoint(30, form.list->viewport()->height() - 4);
  };
  // Item 0 is made current before each click. Only a left click on a row moves the current item,
  // and only a left click on a box toggles. Right and middle clicks, and clicks below the rows,
  // leave item 0 current.
  const Case cases[] = {
      {"left on a text", Qt::LeftButton, [](const ListForm& f) { return f.Text(1); }, 1, 1, false},
      {"left on a box", Qt::LeftButton, [](const ListForm& f) { return f.Box(2); }, 2, 2, true},
      {"left beside the items", Qt::LeftButton, below, -1, 0, false},
      {"right on a text", Qt::RightButton, [](const ListForm& f) { return f.Text(3); }, 3, 0,
       false},
      {"right on a box", Qt::RightButton, [](const ListForm& f) { return f.Box(3); }, 3, 0, false},
      {"middle beside the items", Qt::MiddleButton, below, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListForm form;
    // Because item 0 is current in every case, index_then 0 shows that the handler ran before the
    // list's own handling of the press.
    form.list->SetItemIndex(0);
    struct Press {
      Qt::MouseButton button;
      int item_at_pos;
      int index_then;
    };
    std::vector<Press> presses;
    // The handler captures presses by reference. Each iteration builds a new form and a new
    // handler, so no press leaks into the next case.
    form.list->OnMouseDown = [&](TabCheckList& list, Qt::MouseButton button, const QPoint& pos) {
      presses.push_back({button, list.ItemAtPos(pos), list.ItemIndex()});
    };
    form.Click(c.where(form), c.button);
    // Exactly one report per click: the release does not fire OnMouseDown again.
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].button, c.button);
    EXPECT_EQ(presses[0].item_at_pos, c.item_at_pos);
    EXPECT_EQ(presses[0].index_then, 0);  // the list had not acted yet
    EXPECT_EQ(form.list->ItemIndex(), c.index_after);
    EXPECT_EQ(form.toggles.size(), c.toggled ? 1u : 0u);
  }
}

TEST(TabCheckList, TheFilterShowsMatchingItemsAndKeepsIndicesAndIds) {
  ListForm form;
  form.list->SetChecked(3, true);
  form.list->SetItemIndex(0);
  // The match ignores case.
  form.list->SetFilterText("ELT");        // "delta"; the text after a tab does not count
  EXPECT_EQ(form.list->ItemIndex(), -1);  // the current item went out of sight
  std::vector<bool> hidden;
  for (int i = 0; i < form.list->Count(); ++i)
    hidden.push_back(form.list->isRowHidden(i));
  EXPECT_EQ(hidden, (std::vector<bool>{true, true, true, false}));
  // The one item shown is first on screen and keeps its index and ID.
  const QPoint top(form.Text(3).x(),
                   form.list->visualRect(form.list->model()->index(3, 0)).center().y());
  // With the first three rows hidden, ItemAtPos maps the row shown at the top back to its own
  // index 3, not 0.
  EXPECT_EQ(form.list->ItemAtPos(top), 3);
  form.Click(form.Box(3));
  // Item 3 was checked by SetChecked, so the click reports it unchecked. The index reported is the
  // item's own index, 3.
  EXPECT_EQ(form.toggles, (std::vector<std::pair<int, bool>>{{3, false}}));
  EXPECT_EQ(form.list->ItemId(form.list->ItemIndex()), 40);
  form.list->SetFilterText("four");  // only after the tab: nothing
  // With every row hidden, the same point hits nothing.
  EXPECT_EQ(form.list->ItemAtPos(top), -1);
  // An empty filter shows every row again, and the item's text still holds all of its tabs.
  form.list->SetFilterText("");
  for (int i = 0; i < form.list->Count(); ++i)
    EXPECT_FALSE(form.list->isRowHidden(i));
  EXPECT_EQ(form.list->ItemText(3), "delta\tfourth\tmore");
}

TEST(TabCheckList, TabColumnsStartAtMultiplesOfTheTabWidth) {
  struct Case {
    const char* what;
    QString text;
    QRect text_rect;
    int tab;
    std::vector<std::pair<QString, QRect>> parts;
  };
  const QRect rect(20, 5, 300, 16);  // x 20..319
  // Column i starts at the rect's left edge plus i times tab and is clipped at the right edge,
  // which the last column always reaches. With tab 200, b starts at 20 + 200 = 220 and is clipped
  // to 319, giving width 100. c would start at 420, past 319, so it gets an empty QRect.
  const Case cases[] = {
      {"no tab", "plain", rect, 125, {{"plain", rect}}},
      {"one tab", "a\tb", rect, 125, {{"a", QRect(20, 5, 125, 16)}, {"b", QRect(145, 5, 175, 16)}}},
      {"two tabs",
       "a\tb\tc",
       rect,
       100,
       {{"a", QRect(20, 5, 100, 16)},
        {"b", QRect(120, 5, 100, 16)},
        {"c", QRect(220, 5, 100, 16)}}},
      {"a column beyond the rect",
       "a\tb\tc",
       rect,
       200,
       {{"a", QRect(20, 5, 200, 16)}, {"b", QRect(220, 5, 100, 16)}, {"c", QRect()}}},
      {"empty parts keep their columns",
       "\tx",
       rect,
       125,
       {{"", QRect(20, 5, 125, 16)}, {"x", QRect(145, 5, 175, 16)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One part for each tab-separated piece, empty pieces included, each with its own column.
    const auto parts = TabColumnRects(c.text, c.text_rect, c.tab);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].text, c.parts[i].first) << i;
      EXPECT_EQ(parts[i].rect, c.parts[i].second) << i;
    }
  }
}

// The second column of every item starts at the same x, whatever the first column holds.
TEST(TabCheckList, SecondColumnsLineUpOnScreen) {
  ListForm form;
  form.list->SetItems({{"a\tX", 1}, {"a much longer name\tX", 2}, {"mid\tX", 3}});
  // The expected stop below scales this width with Scaled, so the test expects the list to apply
  // the same scaling.
  form.list->SetTabWidth(125);
  std::vector<QRect> items;
  for (int row = 0; row < 3; ++row)
    items.push_back(form.list->visualRect(form.list->model()->index(row, 0)));
  const QImage image = form.list->viewport()->grab().toImage();
  // The text's left edge as the test derives it: the pixel after the check box, plus scaled gaps
  // of 4 and 2.
  const int text_left = form.list->CheckBoxRect(0).right() + 1 + Scaled(4) + Scaled(2);
  // The second column's stop: one scaled tab width from the text's left edge.
  const int stop = text_left + Scaled(125);
  std::vector<int> first_ink;
  for (int row = 0; row < 3; ++row) {
    const QRect& item = items[static_cast<std::size_t>(row)];
    int found = -1;
    // From just before the stop: the first column ends a gap earlier.
    for (int x = stop - Scaled(2); x < stop + Scaled(12) && found < 0; ++x) {
      for (int y = item.top(); y <= item.bottom(); ++y) {
        if (qGray(image.pixel(x, y)) < 128) {
          found = x;
          break;
        }
      }
    }
    first_ink.push_back(found);
  }
  // No ink may start before the stop, and all three rows must start at the same x. So the long
  // first column must also leave the scan window clear.
  EXPECT_GE(first_ink[0], stop);
  EXPECT_EQ(first_ink[1], first_ink[0]);
  EXPECT_EQ(first_ink[2], first_ink[0]);
}

TEST(TabCheckList, AnErrorInACallbackIsShownAndTheListGoesOnWorking) {
  ListForm form;
  bool refuse = true;
  // While refuse is set, the callback records the toggle and then throws.
  form.list->OnClickCheck = [&](TabCheckList& list) {
    form.toggles.push_back({list.ItemIndex(), list.Checked(list.ItemIndex())});
    if (refuse)
      throw std::runtime_error("This role cannot be granted here.");
  };
  {
    // Each catcher lives in its own scope, so it covers only the click inside it.
    MessageBoxCatcher catcher;
    form.Click(form.Box(0));
    // The exception's message is shown unchanged in the box.
    EXPECT_EQ(catcher.Texts(), QStringList{"This role cannot be granted here."});
  }
  refuse = false;
  // After the error the list still answers: box 1 toggles on, and space then toggles the current
  // item 1 off.
  form.Click(form.Box(1));
  Key(form.list, Qt::Key_Space);
  EXPECT_EQ(form.toggles, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {1, false}}));
  // An error thrown from OnMouseDown ends the press, so the box under it is not toggled.
  form.list->OnMouseDown = [](TabCheckList&, Qt::MouseButton, const QPoint&) {
    throw std::runtime_error("No pressing.");
  };
  {
    MessageBoxCatcher catcher;
    form.Click(form.Box(2));
    EXPECT_EQ(catcher.Texts(), QStringList{"No pressing."});
  }
  EXPECT_FALSE(form.list->Checked(2));  // the press ended with the error
  // With OnMouseDown cleared, the same click on box 2 toggles it.
  form.list->OnMouseDown = nullptr;
  form.Click(form.Box(2));
  EXPECT_TRUE(form.list->Checked(2));
}

}  // namespace
}  // namespace tovra::client::widgets
