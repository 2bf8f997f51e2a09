/*
 * Keeps two in-memory tables under one mutex: per name-and-address records whose block time
 * doubles with each failure, and per-address token allowances that failures drain and time
 * refills. Check reads both without changing them and reports the longer wait. RecordFailure
 * updates both, first calling Evict when the new entries would push the combined count past
 * max_names, and RecordSuccess clears only the name's record. Refilled computes an allowance's
 * level at a given time and is shared by Check, RecordFailure and Evict.
 */
#include "umserver/store/login_throttle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovra::umserver::store {

namespace {

// The NUL byte keeps apart pairs that would otherwise join to the same text, such as address "ab"
// with name "c" and address "a" with name "bc".
std::string KeyOf(std::string_view user, std::string_view address) {
  std::string key(address);
  key += '\0';
  key += user;
  return key;
}

}  // namespace

LoginThrottle::LoginThrottle() : LoginThrottle(Options{}) {}

LoginThrottle::LoginThrottle(Options options) : options_(std::move(options)) {}

LoginThrottle::Clock::time_point LoginThrottle::Now() const {
  // When options_.now is set it replaces the steady clock, so every method takes its times from
  // one source.
  return options_.now ? options_.now() : Clock::now();
}

// Adds one token per refill period elapsed, capped at address_burst: with a burst of 10 and a 6 s
// period, 0 tokens become 2.5 after 15 s. A zero period or a clock that has not advanced leaves
// tokens unchanged, but at always moves to now.
LoginThrottle::Allowance LoginThrottle::Refilled(const Allowance& allowance,
                                                 Clock::time_point now) const {
  Allowance refilled = allowance;
  const double period = std::chrono::duration<double>(options_.address_refill).count();
  const double elapsed = std::chrono::duration<double>(now - allowance.at).count();
  if (period > 0 && elapsed > 0) {
    refilled.tokens = std::min<double>(options_.address_burst, allowance.tokens + elapsed / period);
  }
  refilled.at = now;
  return refilled;
}

LoginThrottle::HoldBack LoginThrottle::Check(std::string_view user,
                                             std::string_view address) const {
  // The mutex is mutable so this const method can lock it. Check refills only a copy and never
  // stores the result.
  std::lock_guard lock(mutex_);
  const auto now = Now();
  HoldBack hold;
  if (const auto found = records_.find(KeyOf(user, address));
      found != records_.end() && found->second.blocked_until > now) {
    // Round up so that a caller who waits the answer is not refused by a fraction.
    hold.wait = std::chrono::ceil<std::chrono::milliseconds>(found->second.blocked_until - now);
  }
  if (const auto found = allowances_.find(std::string(address)); found != allowances_.end()) {
    const Allowance allowance = Refilled(found->second, now);
    // The address wait is the time needed to earn back to one token: 0.25 tokens with a 6000 ms
    // period gives (1 - 0.25) * 6000 = 4500 ms. It replaces the name's wait when at least as long,
    // and then whole_address is set.
    if (allowance.tokens < 1) {
      const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(
          (1 - allowance.tokens) * static_cast<double>(options_.address_refill.count()))));
      if (wait >= hold.wait) {
        hold.wait = wait;
        hold.whole_address = true;
      }
    }
  }
  return hold;
}

void LoginThrottle::RecordFailure(std::string_view user, std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  std::string key = KeyOf(user, address);
  // An empty address or a burst of zero keeps no allowance, only the name's record.
  const bool counts_address = !address.empty() && options_.address_burst > 0;
  // adding is how many map entries this call will create (0, 1 or 2), so Evict runs only when
  // something new would exceed max_names.
  const std::size_t adding =
      (records_.contains(key) ? 0 : 1) +
      (counts_address && !allowances_.contains(std::string(address)) ? 1 : 0);
  if (adding > 0 && records_.size() + allowances_.size() + adding > options_.max_names) {
    Evict(now, adding);
  }
  Record& r = records_[key];
  r.failures = std::min(r.failures + 1, 30);  // 2^30 times any delay is past every cap
  // With the default 500 ms start, failures 1, 2 and 3 give 500, 1000 and 2000 ms. The eighth
  // reaches 64000 ms, which is cut to the 60 s cap.
  auto delay = options_.first_delay;
  for (int i = 1; i < r.failures && delay < options_.max_delay; ++i) {
    delay *= 2;
  }
  r.blocked_until = now + std::min(delay, options_.max_delay);

  if (!counts_address) {
    return;
  }
  const std::string address_key(address);
  auto found = allowances_.find(address_key);
  if (found == allowances_.end()) {
    // A new address starts with a full burst, so its first failure leaves burst minus one.
    found = allowances_.emplace(address_key, Allowance{double(options_.address_burst), now}).first;
  }
  Allowance& allowance = found->second;
  // Refilling before the subtraction credits the time since the last failure; the count never goes
  // below zero.
  allowance = Refilled(allowance, now);
  allowance.tokens = std::max(0.0, allowance.tokens - 1);
}

void LoginThrottle::RecordSuccess(std::string_view user, std::string_view address) {
  std::lock_guard lock(mutex_);
  // Only the name's record is cleared; the address allowance keeps the failures already spent.
  records_.erase(KeyOf(user, address));
}

std::size_t LoginThrottle::RecordsKept() const {
  std::lock_guard lock(mutex_);
  // This is the same total that RecordFailure compares against max_names.
  return records_.size() + allowances_.size();
}

void LoginThrottle::Evict(Clock::time_point now, std::size_t adding) {
  // Forget every record whose delay is over and every allowance that has filled up again;
  // if that is not enough, the records that end soonest go first, so the names under the
  // longest delays are kept.
  std::erase_if(records_, [now](const auto& entry) { return entry.second.blocked_until <= now; });
  std::erase_if(allowances_, [&](const auto& entry) {
    return Refilled(entry.second, now).tokens >= options_.address_burst;
  });
  // Leave room for what is about to be added.
  const std::size_t keep = options_.max_names > adding ? options_.max_names - adding : 0;
  if (records_.size() + allowances_.size() <= keep) {
    return;
  }
  std::vector<std::pair<Clock::time_point, std::string>> by_end;
  by_end.reserve(records_.size());
  for (const auto& [name, record] : records_) {
    by_end.emplace_back(record.blocked_until, name);
  }
  // Capped at the record count because records alone may not free enough. nth_element puts the
  // earliest-ending records first without sorting the rest, ordering ties by key.
  const std::size_t surplus = std::min(by_end.size(), records_.size() + allowances_.size() - keep);
  std::nth_element(by_end.begin(), by_end.begin() + static_cast<std::ptrdiff_t>(surplus),
                   by_end.end());
  for (std::size_t i = 0; i < surplus; ++i) {
    records_.erase(by_end[i].second);
  }
  // Allowances still short of their burst hold back a guesser; they go last, oldest first.
  if (records_.size() + allowances_.size() > keep) {
    std::vector<std::pair<Clock::time_point, std::string>> by_age;
    for (const auto& [address, allowance] : allowances_) {
      by_age.emplace_back(allowance.at, address);
    }
    // The remainder comes from allowances with the oldest at, chosen the same way with
    // nth_element.
    const std::size_t more = std::min(by_age.size(), records_.size() + allowances_.size() - keep);
    std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(more),
                     by_age.end());
    for (std::size_t i = 0; i < more; ++i) {
      allowances_.erase(by_age[i].second);
    }
  }
}

}  // namespace tovra::umserver::store
