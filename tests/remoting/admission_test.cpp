/*
 * Checks Admission, which limits requests per client address to a burst that refills at a steady
 * rate. Each test builds it through Make, whose clock reads the fixture's now_ instead of real
 * time, so a test steps time forward by changing now_. The tests cover how refusals report when to
 * retry and that an IPv6 machine shares one allowance with its network. They also check that a
 * flood of addresses never grows the kept table past its bound.
 */
#include "remoting/admission.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::remoting {
namespace {

using std::chrono::milliseconds;

class AdmissionTest : public ::testing::Test {
 protected:
  // max_addresses defaults to 100, far above what the first two tests use, so only the flood test
  // reaches it.
  Admission Make(double burst, double per_second, std::size_t max_addresses = 100) {
    Admission::Options options;
    options.burst = burst;
    options.per_second = per_second;
    options.max_addresses = max_addresses;
    // The lambda captures this, so later changes to now_ are seen by every call to Take.
    options.now = [this] { return now_; };
    return Admission(options);
  }

  Admission::Clock::time_point now_ = Admission::Clock::now();
};

TEST_F(AdmissionTest, ABurstThenTheRateAndTheRefusalSaysWhen) {
  auto admission = Make(/*burst=*/3, /*per_second=*/2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(admission.Take("192.0.2.1").admitted) << i;
  }
  const auto refused = admission.Take("192.0.2.1");
  EXPECT_FALSE(refused.admitted);
  EXPECT_TRUE(refused.first_refusal);
  // With 2 tokens a second, one token comes back every 1000 / 2 = 500 ms.
  EXPECT_EQ(refused.retry_after, milliseconds(500));
  EXPECT_FALSE(admission.Take("192.0.2.1").first_refusal) << "only the first refusal is news";
  // Two per second come back, never more than the burst.
  now_ += milliseconds(500);
  EXPECT_TRUE(admission.Take("192.0.2.1").admitted);
  EXPECT_FALSE(admission.Take("192.0.2.1").admitted);
  // An hour would add 7200 tokens, but only 3 are admitted afterwards: the refill stops at the
  // burst.
  now_ += std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(admission.Take("192.0.2.1").admitted) << i;
  }
  EXPECT_FALSE(admission.Take("192.0.2.1").admitted);
  // Other addresses, and calls from inside the process, are not affected.
  EXPECT_TRUE(admission.Take("192.0.2.2").admitted);
  EXPECT_TRUE(admission.Take("").admitted);
}

TEST_F(AdmissionTest, AnIpv6MachineCountsAsItsNetwork) {
  // The first four groups are equal and only the rest differs, so both addresses get the same key.
  EXPECT_EQ(Admission::KeyOf("2001:db8:1:2:aaaa::1"), Admission::KeyOf("2001:db8:1:2:bbbb::9"));
  EXPECT_NE(Admission::KeyOf("2001:db8:1:2::1"), Admission::KeyOf("2001:db8:1:3::1"));
  EXPECT_EQ(Admission::KeyOf("::ffff:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(Admission::KeyOf("192.0.2.1"), "192.0.2.1");

  // A rate of zero never refills, so the third call from the shared network is refused.
  auto admission = Make(/*burst=*/2, /*per_second=*/0);
  EXPECT_TRUE(admission.Take("2001:db8:1:2::1").admitted);
  EXPECT_TRUE(admission.Take("2001:db8:1:2::2").admitted);
  EXPECT_FALSE(admission.Take("2001:db8:1:2::3").admitted);
}

TEST_F(AdmissionTest, AFloodOfAddressesStaysWithinTheBound) {
  auto admission = Make(/*burst=*/2, /*per_second=*/1, /*max_addresses=*/50);
  admission.Take("198.51.100.1");
  admission.Take("198.51.100.1");
  for (int i = 0; i < 5000; ++i) {
    admission.Take("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    // Checked after every call, not only at the end, so the bound holds throughout the flood.
    EXPECT_LE(admission.AddressesKept(), 50u);
  }
}

}  // namespace
}  // namespace tovra::remoting
