/*
 * Limits calls per source address with one token bucket per key from KeyOf, all buckets held in
 * one map under one mutex. Take refills a bucket from the time since its last call, then either
 * spends one token or reports a refusal with a retry delay. Once the map holds max_addresses, Take
 * calls Evict before it adds a new key. Buckets leave the map only through Evict.
 */
#include "remoting/admission.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cmath>
#include <vector>

namespace tovra::remoting {

Admission::Admission() : Admission(Options{}) {}

Admission::Admission(Options options) : options_(std::move(options)) {}

Admission::Clock::time_point Admission::Now() const {
  return options_.now ? options_.now() : Clock::now();
}

// An address that does not parse is its own key. An IPv4-mapped IPv6 address counts as its IPv4
// address. Any other IPv6 address has its last 8 bytes zeroed, so 2001:db8::1 and 2001:db8::2 both
// count under 2001:db8::/64.
std::string Admission::KeyOf(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) {
    return std::string(address);
  }
  if (parsed.is_v6()) {
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped()) {
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return parsed.to_string();
}

Admission::Verdict Admission::Take(std::string_view address) {
  Verdict verdict;
  if (address.empty()) {
    return verdict;
  }
  const std::string key = KeyOf(address);
  std::lock_guard lock(mutex_);
  const auto now = Now();
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= options_.max_addresses) {
      Evict(now);
    }
    found = buckets_.emplace(key, Bucket{options_.burst, now, false}).first;
  }
  Bucket& bucket = found->second;
  const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
  // Example: with burst 120 and per_second 10, 3 tokens left and 0.5 s since the last call give 8
  // tokens. A negative elapsed time adds nothing.
  bucket.tokens =
      std::min(options_.burst, bucket.tokens + std::max(0.0, elapsed) * options_.per_second);
  bucket.at = now;
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    bucket.refusing = false;
    return verdict;
  }
  verdict.admitted = false;
  verdict.first_refusal = !bucket.refusing;
  bucket.refusing = true;
  // Example: 0.4 tokens at 10 per second wait 0.06 s, which gives 60 ms. With no refill the wait
  // is one hour.
  const double wait = options_.per_second > 0 ? (1 - bucket.tokens) / options_.per_second : 3600;
  verdict.retry_after =
      std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait * 1000)));
  return verdict;
}

std::size_t Admission::AddressesKept() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

void Admission::Evict(Clock::time_point now) {
  // A bucket that has filled up again is as good as none; if that frees too little, the
  // addresses quiet for longest go.
  std::erase_if(buckets_, [&](const auto& entry) {
    const double elapsed = std::chrono::duration<double>(now - entry.second.at).count();
    return entry.second.tokens + elapsed * options_.per_second >= options_.burst;
  });
  // This keeps one below the limit, so the key that Take inserts next brings the map back up to
  // max_addresses.
  const std::size_t keep = options_.max_addresses > 0 ? options_.max_addresses - 1 : 0;
  if (buckets_.size() <= keep) {
    return;
  }
  std::vector<std::pair<Clock::time_point, std::string>> by_age;
  by_age.reserve(buckets_.size());
  for (const auto& [key, bucket] : buckets_) {
    by_age.emplace_back(bucket.at, key);
  }
  const std::size_t surplus = buckets_.size() - keep;
  // Pairs order by time first, so the surplus oldest buckets end up in front.
  std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(surplus),
                   by_age.end());
  for (std::size_t i = 0; i < surplus; ++i) {
    buckets_.erase(by_age[i].second);
  }
}

}  // namespace tovra::remoting
