/*
 * Tests a login throttle that holds a name back after failed logins, with a delay that doubles up
 * to a cap. Records are kept per name and address, and an address also has a refilling allowance
 * of failures whatever the names. The number of records kept is bounded. Each throttle reads time
 * only from the fixture's now_ through the injected clock, so the tests let time pass by advancing
 * now_. RecordFailure and RecordSuccess change the state, and RetryAfter and Check read the wait
 * that is left.
 */
#include "umserver/store/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "umserver/store/store.h"

namespace tovra::umserver::store {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  // With a first delay of 500 ms and a cap of 8 s, the delays run 0.5, 1, 2, 4, 8 s. The clock
  // lambda captures this, so the fixture must outlive the throttle it returns.
  LoginThrottle Make(std::size_t max_names = 100) {
    LoginThrottle::Options options;
    options.first_delay = milliseconds(500);
    options.max_delay = seconds(8);
    options.max_names = max_names;
    options.now = [this] { return now_; };
    return LoginThrottle(options);
  }

  LoginThrottle::Clock::time_point now_ = LoginThrottle::Clock::now();
};

TEST_F(LoginThrottleTest, DelayDoublesWithEachFailureUpToTheCap) {
  auto throttle = Make();
  const milliseconds expected[] = {milliseconds(500), seconds(1), seconds(2), seconds(4),
                                   seconds(8),        seconds(8), seconds(8)};
  // Each failure is recorded just as the previous wait has run out. The wait always equals the
  // step's delay and drops to zero after exactly that long, so it is measured from the latest
  // failure.
  for (const auto delay : expected) {
    throttle.RecordFailure("mallory");
    EXPECT_EQ(throttle.RetryAfter("mallory"), delay);
    now_ += delay;
    EXPECT_EQ(throttle.RetryAfter("mallory"), milliseconds(0));
  }
  // Many more failures neither overflow nor pass the cap.
  for (int i = 0; i < 100; ++i) {
    throttle.RecordFailure("mallory");
  }
  EXPECT_EQ(throttle.RetryAfter("mallory"), seconds(8));
}

TEST_F(LoginThrottleTest, NamesAreHeldBackSeparatelyAndASuccessForgives) {
  auto throttle = Make();
  throttle.RecordFailure("mallory");
  throttle.RecordFailure("mallory");
  EXPECT_EQ(throttle.RetryAfter("alice"), milliseconds(0));
  EXPECT_EQ(throttle.RetryAfter("Mallory"), milliseconds(0));  // names are exact
  // One second lets the second failure's 1 s wait run out. The failure after the success gets the
  // first delay again, so the success cleared the count.
  now_ += seconds(1);
  throttle.RecordSuccess("mallory");
  throttle.RecordFailure("mallory");
  EXPECT_EQ(throttle.RetryAfter("mallory"), milliseconds(500));
}

TEST_F(LoginThrottleTest, AFloodOfNamesStaysWithinTheBound) {
  auto throttle = Make(/*max_names=*/10);
  // One name under a long delay, then many one-off names.
  for (int i = 0; i < 5; ++i) {
    throttle.RecordFailure("target");
  }
  for (int i = 0; i < 1000; ++i) {
    throttle.RecordFailure("guess" + std::to_string(i));
    now_ += milliseconds(1);
  }
  // The name under the longest delay is kept; the oldest short ones went first.
  EXPECT_GT(throttle.RetryAfter("target"), milliseconds(0));
  EXPECT_GT(throttle.RetryAfter("guess999"), milliseconds(0));
  EXPECT_EQ(throttle.RetryAfter("guess0"), milliseconds(0));
}

TEST_F(LoginThrottleTest, FailuresFromOneAddressNeverHoldBackAnother) {
  auto throttle = Make();
  for (int i = 0; i < 5; ++i) {
    throttle.RecordFailure("admin", "192.0.2.66");
  }
  // Five failures from one address reach the 8 s cap for that pair only. The same name from
  // another address, or with no address, has no wait.
  EXPECT_EQ(throttle.RetryAfter("admin", "192.0.2.66"), seconds(8));
  EXPECT_EQ(throttle.RetryAfter("admin", "192.0.2.10"), milliseconds(0));
  EXPECT_EQ(throttle.RetryAfter("admin"), milliseconds(0));
  // The administrator's success elsewhere leaves the guesser held back.
  throttle.RecordSuccess("admin", "192.0.2.10");
  EXPECT_EQ(throttle.RetryAfter("admin", "192.0.2.66"), seconds(8));
}

// With a burst of 3 and a refill of 6 s, three failures under different names use up the address's
// allowance. Any name from that address then waits 6 s, and Check reports whole_address. After 6 s
// one more failure is allowed, and it leaves the next name waiting another 6 s.
TEST_F(LoginThrottleTest, AnAddressHasAnAllowanceOfFailuresWhateverTheNames) {
  LoginThrottle::Options options;
  options.first_delay = milliseconds(100);
  options.address_burst = 3;
  options.address_refill = seconds(6);
  options.now = [this] { return now_; };
  LoginThrottle throttle(options);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(throttle.RetryAfter("name" + std::to_string(i), "192.0.2.66"), milliseconds(0));
    throttle.RecordFailure("name" + std::to_string(i), "192.0.2.66");
  }
  // A name never tried from there is held back now too, and the reason is the address.
  const auto hold = throttle.Check("fresh", "192.0.2.66");
  EXPECT_EQ(hold.wait, seconds(6));
  EXPECT_TRUE(hold.whole_address);
  EXPECT_EQ(throttle.RetryAfter("fresh", "192.0.2.67"), milliseconds(0));
  // One more failure is allowed per refill period.
  now_ += seconds(6);
  EXPECT_EQ(throttle.RetryAfter("fresh", "192.0.2.66"), milliseconds(0));
  throttle.RecordFailure("fresh", "192.0.2.66");
  EXPECT_EQ(throttle.RetryAfter("other", "192.0.2.66"), seconds(6));
  // A caller inside the process has no allowance to use up.
  for (int i = 0; i < 10; ++i) {
    throttle.RecordFailure("name" + std::to_string(i));
  }
  EXPECT_EQ(throttle.RetryAfter("fresh"), milliseconds(0));
}

TEST_F(LoginThrottleTest, AFloodOfAddressesStaysWithinTheBound) {
  auto throttle = Make(/*max_names=*/20);
  for (int i = 0; i < 2000; ++i) {
    throttle.RecordFailure("admin",
                           "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    now_ += milliseconds(1);
    // One name fails from 2000 different addresses. After every single failure the records kept
    // must stay within max_names, so records with an address count against the same bound.
    ASSERT_LE(throttle.RecordsKept(), 20u);
  }
}

// An empty result means the name is accepted, and any other result is the reason it is refused. 63
// characters pass and 64 do not. A leading digit, quotes, a space, a tab, non-ASCII bytes and a
// pg_ prefix in either case are all refused.
TEST(AccountNameTest, AcceptsOrdinaryNamesOnly) {
  for (const char* good : {"hmeier", "H.Meier", "_service", "anna-lena", "a@b", "x1"}) {
    EXPECT_EQ(CheckAccountName(good), "") << good;
  }
  for (const std::string& bad :
       {std::string(), std::string("x\"y"), std::string("x'y"), std::string("a b"),
        std::string("1abc"), std::string("pg_monitor"), std::string("PG_x"), std::string(64, 'a'),
        std::string("tab\there"), std::string("\xc3\xa4rger")}) {
    EXPECT_NE(CheckAccountName(bad), "") << bad;
  }
  EXPECT_EQ(CheckAccountName(std::string(63, 'a')), "");
}

}  // namespace
}  // namespace tovra::umserver::store
