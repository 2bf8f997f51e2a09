#pragma once

// How many calls without a logged-in session one client machine may make: a token bucket
// per source address. Such calls (logins, calls of clients that have no session, requests
// that cannot be read) are all a stranger can send, so they must stay cheap for the server
// however many arrive. IPv6 addresses count per /64 network, which one machine usually
// holds whole.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovra::remoting {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Calls an address may make at once, and how many it gets back per second after that.
    double burst = 120;
    double per_second = 10;
    // Addresses remembered at most; those that have not called for longest go first.
    std::size_t max_addresses = 10000;
    // Tests pass a clock of their own.
    std::function<Clock::time_point()> now;
  };

  struct Verdict {
    bool admitted = true;
    // The first refusal since the address was last admitted: worth one log line.
    bool first_refusal = false;
    // When the next call would be admitted.
    std::chrono::milliseconds retry_after{0};
  };

  Admission();
  explicit Admission(Options options);

  // Takes one call's worth for `address`. An empty address (a call from inside the
  // process) is always admitted.
  Verdict Take(std::string_view address);

  std::size_t AddressesKept() const;

  // The key an address counts under: itself for IPv4, its /64 network for IPv6.
  static std::string KeyOf(std::string_view address);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at;
    bool refusing = false;
  };

  Clock::time_point Now() const;
  void Evict(Clock::time_point now);

  Options options_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace tovra::remoting
