#pragma once

// The embedded store: one SQLite file in WAL mode, so readers never wait for the one
// writer. SQLite lets one transaction write at a time, and a session holds its transaction
// from its first change until commit; the sessions of this store take turns through a gate
// of their own, where a writer waits a short while at most and only a few wait at once,
// so that waiting writers never tie up the threads that serve readers. SQLite has no
// accounts of its own, so the login accounts live in a table of the file, with Argon2id
// hashes; no more than a few hashes are computed at once, as each takes 19 MiB.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "umserver/store/store.h"

struct sqlite3;

namespace tovra::umserver::store {

// The turn to write (sqlite_store.cpp) and the slots for hashing.
struct WriteGate;
struct HashingSlots;

class SqliteStore : public Store {
 public:
  struct Options {
    std::string path;
    // How long a writer waits for its turn, and how many may wait at once (the rest are
    // refused at once); SQLite's own busy time-out covers other programs on the file.
    std::chrono::milliseconds write_wait{1000};
    std::size_t max_waiting_writers = 2;
    std::chrono::milliseconds busy_timeout{1000};
    // Password hashes computed at once, at most.
    std::size_t max_concurrent_hashes = 2;
    // Argon2id cost of new password hashes; existing hashes keep the cost they were made
    // with. Tests lower it to keep the sanitizer build quick.
    std::size_t argon2_memory_kib = 19456;
    std::size_t argon2_iterations = 2;
    LoginThrottle::Options throttle;
  };

  explicit SqliteStore(Options options);
  ~SqliteStore() override;

  Dialect dialect() const override { return Dialect::kSQLite; }
  std::string DBType() override;
  std::string DBServer() override;
  std::string DBName() override;
  void Initialise(std::string_view admin_user, std::string_view admin_password) override;
  bool HasSchema() override;
  void Upgrade() override;
  std::unique_ptr<Session> OpenMaintenanceSession() override;

 protected:
  std::unique_ptr<Session> Authenticate(std::string_view user, std::string_view password,
                                        std::string_view role) override;

 private:
  std::unique_ptr<Session> OpenSession(std::string user);

  Options options_;
  // Shared with the sessions.
  std::shared_ptr<WriteGate> gate_;
  std::shared_ptr<HashingSlots> hashing_;
};

// The Argon2id hash of `password` as a self-describing text (cost and salt included).
std::string HashPassword(std::string_view password, std::size_t memory_kib, std::size_t iterations);
// True when `password` matches `hash`; false for a hash that cannot be read.
bool CheckPassword(std::string_view password, const std::string& hash);

}  // namespace tovra::umserver::store
