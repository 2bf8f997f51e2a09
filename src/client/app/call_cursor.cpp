#include "client/app/call_cursor.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovra::client {

namespace {

// The cursor belongs to the GUI thread; calls from elsewhere show nothing.
bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A release is queued and has not run yet (GUI thread only).
bool release_due = false;

// Gives the free memory at the top of the heap and in whole free pages back to the system.
void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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
  if (!OnGuiThread()) {
    return;
  }
  QApplication::restoreOverrideCursor();
  // One release for all the calls of an action: when the event loop next runs.
  if (!release_due) {
    release_due = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
      release_due = false;
      ReleaseFreeMemory();
    });
  }
}

}  // namespace tovra::client
