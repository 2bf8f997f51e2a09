// Design pixels on the test screen, and the wait cursor's nesting.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QWidget>

#include "client/widgets/dpi.h"
#include "client/widgets/wait_cursor.h"

namespace tovra::client::widgets {
namespace {

TEST(Scaled, DesignPixelsFollowTheLogicalDpi) {
  QWidget widget;
  const double factor = widget.logicalDpiY() / 96.0;
  for (const int design : {0, 1, 12, 17, 125, 5000}) {
    EXPECT_EQ(Scaled(design, &widget), qRound(design * factor)) << design;
    EXPECT_EQ(Scaled(design), Scaled(design, &widget)) << design;  // one screen here
  }
  EXPECT_EQ(widget.logicalDpiY(), 96);  // the offscreen platform: one to one
}

TEST(WaitCursor, NestsAndRestoresWhatWasThere) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  {
    WaitCursor outer;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      WaitCursor inner;
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace tovra::client::widgets
