#pragma once

// Slows down password guessing without locking anyone else out.
//
// After a failed login for a user name from an address, the next attempt for that name
// from that address is held back until a delay has passed, and the delay doubles with each
// further failure; a success clears the record. Every address also has an allowance of
// failed logins, whatever the names: a few at once, then one more per refill period, so
// that guessing through many names from one machine is slow too. Failures from one
// address never hold back another, so an attacker cannot keep the administrator out by
// guessing their password. Nothing here sleeps, so no attacker can hold up the server's
// other work either.
//
// An empty address stands for a caller inside the process: names are held back as above,
// but no allowance is kept for it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovra::umserver::store {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::chrono::milliseconds first_delay{500};
    std::chrono::milliseconds max_delay{std::chrono::seconds(60)};
    // Failed logins an address may have at once, and how long it takes to earn one more.
    int address_burst = 10;
    std::chrono::milliseconds address_refill{std::chrono::seconds(6)};
    // Records (name and address, or address) remembered at most; beyond it the records
    // whose delay has run out longest ago are forgotten first, so a flood of made-up names
    // or addresses cannot grow memory without limit.
    std::size_t max_names = 10000;
    // Tests pass a clock of their own.
    std::function<Clock::time_point()> now;
  };

  // Why an attempt is held back, and for how long.
  struct HoldBack {
    std::chrono::milliseconds wait{0};
    // True when the address as a whole has used up its allowance, not just this name.
    bool whole_address = false;
  };

  LoginThrottle();
  explicit LoginThrottle(Options options);

  // How long the caller must still wait before an attempt for `user` from `address` is
  // looked at; zero when it may go ahead.
  HoldBack Check(std::string_view user, std::string_view address) const;
  std::chrono::milliseconds RetryAfter(std::string_view user, std::string_view address = {}) const {
    return Check(user, address).wait;
  }

  void RecordFailure(std::string_view user, std::string_view address = {});
  void RecordSuccess(std::string_view user, std::string_view address = {});

  std::size_t RecordsKept() const;

 private:
  struct Record {
    int failures = 0;
    Clock::time_point blocked_until;
  };
  struct Allowance {
    double tokens = 0;
    Clock::time_point at;
  };

  Clock::time_point Now() const;
  // Makes room for `adding` more entries.
  void Evict(Clock::time_point now, std::size_t adding);
  // The allowance of `address` brought up to `now`.
  Allowance Refilled(const Allowance& allowance, Clock::time_point now) const;

  Options options_;
  mutable std::mutex mutex_;
  // Keyed by address, a NUL byte and the name.
  std::unordered_map<std::string, Record> records_;
  std::unordered_map<std::string, Allowance> allowances_;
};

}  // namespace tovra::umserver::store
