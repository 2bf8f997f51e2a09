/*
 * Keeps one shared record per client id in a map guarded by one store mutex, and ends records
 * through an optional end hook. Ending runs with the session's call lock held: the hook is read
 * under the store's lock but called outside it, then the session data is dropped. Remove detaches
 * matching records and marks them retired under the store's lock, then ends them afterwards.
 * ExpireIdle skips sessions with a running call, while EndAll waits for those calls. Forget drops
 * a record without running the hook.
 */
#include "remoting/session.h"

#include <exception>

#include "remoting/log.h"

namespace tovra::remoting {

SessionStore::SessionStore(std::chrono::milliseconds idle_timeout, std::size_t max_sessions)
    : idle_timeout_(idle_timeout), max_sessions_(max_sessions) {}

SessionStore::~SessionStore() {
  EndAll();
}

void SessionStore::SetEndHook(EndHook hook) {
  std::lock_guard lock(mutex_);
  end_hook_ = std::move(hook);
}

std::shared_ptr<Session> SessionStore::Find(const std::string& client_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(client_id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionStore::FindOrCreate(const std::string& client_id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(client_id);
  if (it != sessions_.end()) {
    return it->second;
  }
  // A full store still returns existing records; only a new client id gets nullptr, e.g. with
  // 10000 records and max 10000.
  if (sessions_.size() >= max_sessions_) {
    return nullptr;
  }
  auto session = std::make_shared<Session>(client_id);
  sessions_.emplace(client_id, session);
  return session;
}

void SessionStore::EndLocked(Session& session) {
  // A session not open, or already ended, skips the hook but still loses its data.
  if (!session.open_) {
    session.data_.reset();
    return;
  }
  session.open_ = false;
  // The hook is copied under the store's lock so that SetEndHook can replace it concurrently; the
  // copy runs without that lock.
  EndHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = end_hook_;
  }
  if (hook) {
    try {
      hook(session);
    } catch (const std::exception& error) {
      Log(LogLevel::kError,
          "ending the session of " + session.client_id_ + " failed: " + error.what());
    } catch (...) {
      Log(LogLevel::kError, "ending the session of " + session.client_id_ + " failed");
    }
  }
  session.data_.reset();
}

void SessionStore::Forget(Session& session) {
  session.data_.reset();
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session.client_id_);
  // A newer record for the same client id, created meanwhile, is left in place.
  if (it != sessions_.end() && it->second.get() == &session) {
    sessions_.erase(it);
  }
  session.retired_ = true;
}

std::size_t SessionStore::Remove(const std::function<bool(const Session&)>& select,
                                 bool wait_for_calls) {
  // Take the records out under the store's lock, then end them outside it: an end hook may
  // take a while (a rollback) and must not hold up every other client.
  std::vector<std::pair<std::shared_ptr<Session>, std::unique_lock<std::mutex>>> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Session& session = *it->second;
      if (!select(session)) {
        ++it;
        continue;
      }
      std::unique_lock call(session.call_mutex_, std::try_to_lock);
      if (!call.owns_lock()) {
        if (!wait_for_calls) {
          ++it;  // busy: it is not idle after all
          continue;
        }
        // Locking now would hold the store's lock during a running call, so the lock is taken in
        // the loop below.
        call = std::unique_lock(session.call_mutex_, std::defer_lock);
      }
      session.retired_ = true;
      removed.emplace_back(it->second, std::move(call));
      it = sessions_.erase(it);
    }
  }
  for (auto& [session, call] : removed) {
    if (!call.owns_lock()) {
      call.lock();  // shutdown: let the running call finish first
    }
    EndLocked(*session);
  }
  return removed.size();
}

std::size_t SessionStore::ExpireIdle(Session::Clock::time_point now) {
  // With a 10-minute time-out and now at 12:00, records last seen before 11:50 are removed.
  const auto idle_since = now - idle_timeout_;
  return Remove([idle_since](const Session& s) { return s.LastSeen() < idle_since; }, false);
}

void SessionStore::EndAll() {
  Remove([](const Session&) { return true; }, true);
}

std::size_t SessionStore::Size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace tovra::remoting
