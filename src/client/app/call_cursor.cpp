#include "client/app/call_cursor.h"

#include <QApplication>
#include <QThread>

namespace tovra::client {

namespace {

// The cursor belongs to the GUI thread; calls from elsewhere show nothing.
bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

CallCursor::CallCursor() {
  remoting::ClientChannel::SetCallObserver(this);
}

CallCursor::~CallCursor() {
  remoting::ClientChannel::SetCallObserver(nullptr);
}

void CallCursor::CallStarted() noexcept {
  if (OnGuiThread()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
}

void CallCursor::CallEnded() noexcept {
  if (OnGuiThread()) {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace tovra::client
