#include "remoting/worker_pool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tovra::remoting::detail {

WorkerPool::WorkerPool() : jobs_waiting_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (jobs_waiting_ < 0) {
    throw std::runtime_error("the worker pool cannot make its event descriptor");
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  ::close(jobs_waiting_);
}

void WorkerPool::Signal(bool on) {
  if (on == signalled_) {
    return;
  }
  std::uint64_t value = 1;
  // An eventfd's counter: writing makes it readable, reading empties it.
  const auto done = on ? ::write(jobs_waiting_, &value, sizeof value)
                       : ::read(jobs_waiting_, &value, sizeof value);
  signalled_ = on && done == static_cast<ssize_t>(sizeof value);
}

bool WorkerPool::BeginLinger() {
  std::lock_guard lock(mutex_);
  if (stopping_ || !jobs_.empty()) {
    return false;
  }
  Signal(false);
  ++lingering_;
  return true;
}

void WorkerPool::EndLinger() {
  std::lock_guard lock(mutex_);
  --lingering_;
}

void WorkerPool::Start(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { Work(); });
  }
}

void WorkerPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    jobs_.push_back(std::move(job));
    // Only a lingering worker looks at the descriptor; without one it costs nothing.
    if (lingering_ > 0) {
      Signal(true);
    }
  }
  wake_.notify_one();
}

bool WorkerPool::Idle() {
  std::lock_guard lock(mutex_);
  return jobs_.empty();
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    Signal(true);
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    thread.join();
  }
  threads_.clear();
  // The jobs that never ran are destroyed here, outside the lock: they may hold the last
  // reference to a connection.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
}

void WorkerPool::Work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tovra::remoting::detail
