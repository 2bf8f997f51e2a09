/*
 * Pushes the wait cursor on Qt's override stack at construction and pops it at destruction, so
 * nested objects nest.
 */
#include "client/widgets/wait_cursor.h"

#include <QApplication>
#include <QCursor>

namespace tovra::client::widgets {

WaitCursor::WaitCursor() {
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
  QApplication::restoreOverrideCursor();
}

}  // namespace tovra::client::widgets
