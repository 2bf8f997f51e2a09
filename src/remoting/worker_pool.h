#pragma once

// The server's worker threads: they run the request handler, so that a slow call never
// holds up the loop that serves the sockets.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovra::remoting::detail {

// Runs jobs on a fixed set of threads. Stop lets running jobs finish and drops the rest.
//
// A worker may linger between jobs, waiting on something of its own (the TCP listener waits
// for a client's next frame), as long as no job needs it: it calls BeginLinger, waits on its
// descriptors and on JobsWaitingFd() together, and calls EndLinger. That descriptor becomes
// readable as soon as a job is queued, so a lingering worker never holds a job back.
class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `threads` threads, at least one.
  void Start(std::size_t threads);
  // Queues a job; ignored once Stop has begun.
  void Post(std::function<void()> job);
  // No job waits for a thread.
  bool Idle();
  // False when a job waits (or the pool stops): then the worker must not linger.
  bool BeginLinger();
  void EndLinger();
  // Readable while a job waits or the pool stops; poll it, never read it.
  int JobsWaitingFd() const { return jobs_waiting_; }
  void Stop();

 private:
  void Work();
  // Under mutex_: makes JobsWaitingFd readable, or not.
  void Signal(bool on);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  int jobs_waiting_ = -1;  // an eventfd
  bool signalled_ = false;
  std::size_t lingering_ = 0;
};

}  // namespace tovra::remoting::detail
