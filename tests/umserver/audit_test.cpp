// The audit trail's texts: the times its filter takes, and the lines it prints.

#include "umserver/store/audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovra::umserver {
namespace {

using ::testing::HasSubstr;

// Each input must normalise to exactly this UTC text. A date alone means midnight, and missing
// seconds and fraction become zero. A lower-case t or z, a space in place of T, and a comma
// fraction are all accepted. An offset is subtracted: 15:30 at +02:00 gives 13:30Z, and 00:30 at
// -01:30 gives 02:00Z.
TEST(AuditTimeTest, DatesAndTimesBecomeTheTrailsUtcForm) {
  const struct {
    const char* given;
    const char* utc;
  } cases[] = {
      {"2024-05-01", "2024-05-01T00:00:00.000Z"},
      {"2024-05-01T13:30", "2024-05-01T13:30:00.000Z"},
      {"2024-05-01 13:30:15", "2024-05-01T13:30:15.000Z"},
      {"2024-05-01t13:30:15.5z", "2024-05-01T13:30:15.500Z"},
      {"2024-05-01T13:30:15,25Z", "2024-05-01T13:30:15.250Z"},
      {"2024-05-01 15:30:00+02:00", "2024-05-01T13:30:00.000Z"},
      {"2024-05-01T00:30:00-01:30", "2024-05-01T02:00:00.000Z"},
      {"2024-01-01T00:30+0100", "2023-12-31T23:30:00.000Z"},
      {"2024-03-01T05:00+05", "2024-03-01T00:00:00.000Z"},
      // A finer fraction rounds up, so that "at or after" holds.
      {"2024-02-29T23:59:59.9991Z", "2024-03-01T00:00:00.000Z"},
      {"2024-02-29T23:59:59.9990Z", "2024-02-29T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store::NormaliseAuditTime(c.given), c.utc) << c.given;
  }
}

// Every text here must throw StoreError, and the message must show a valid example; returning
// normally is a failure through ADD_FAILURE. The list covers fields out of range, days the
// calendar lacks, an hour without minutes, a zone without a time, an empty fraction, an offset
// past 24 hours, and trailing words.
TEST(AuditTimeTest, WhatIsNoDateOrTimeIsRefusedWithWhatToGive) {
  for (const char* bad : {"", "yesterday", "2024-5-1", "2024-13-01", "2023-02-29", "2024-04-31",
                          "2024-05-01T24:00", "2024-05-01T12:60", "2024-05-01T12", "2024-05-01Z",
                          "2024-05-01T12:00:00.", "2024-05-01T12:00+25:00", "2024-05-01T12:00 UTC",
                          "31.12.2024", "2024-05-01T12:00:00Z trailing"}) {
    try {
      store::NormaliseAuditTime(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const store::StoreError& error) {
      EXPECT_THAT(error.what(), HasSubstr("give a date such as 2024-05-01")) << bad;
    }
  }
}

// The line is the time, the commit number, the user and the address (or the words for an unknown
// one), then the kind, table, key and fields. As the second expectation shows, an empty table and
// empty fields are left out together with their spaces.
TEST(AuditLineTest, ALineNamesTheCommitAndItsChangeAndNothingInItEndsTheLine) {
  store::AuditRecord record;
  record.commit = 17;
  record.committed_at = "2024-05-01T12:34:56.789Z";
  record.user = "admin";
  record.address = "192.0.2.7";
  record.kind = "modify";
  record.table = "ROLE";
  record.key = "3";
  record.fields = R"({"BEZ":["Sales","Sales and Marketing"]})";
  EXPECT_EQ(store::FormatAuditRecord(record),
            "2024-05-01T12:34:56.789Z commit 17 by admin from 192.0.2.7: modify ROLE 3 "
            R"({"BEZ":["Sales","Sales and Marketing"]})");

  record.address.clear();
  record.kind = "account-created";
  record.table.clear();
  record.key = "dave";
  record.fields.clear();
  EXPECT_EQ(store::FormatAuditRecord(record),
            "2024-05-01T12:34:56.789Z commit 17 by admin from an unknown address: "
            "account-created dave");

  // Texts from the store (written with other tools, or an older trail) cannot reach the
  // terminal as control characters or break the line.
  record.key = "evil\n2099-01-01T00:00:00.000Z commit 1 by root\x1b[2J";
  const std::string line = store::FormatAuditRecord(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  // The newline comes out as the four characters \x0a, so the text that follows it stays on the
  // same printed line.
  EXPECT_THAT(line, HasSubstr("evil\\x0a2099"));
}

TEST(AuditFieldsTest, FieldsAreAJsonObjectInTheOrderGiven) {
  store::AuditFields fields;
  fields.Add("ID", store::Value{std::int64_t{7}});
  fields.Add("NAME", store::Value{std::string("Quote \" back\\slash\ttab\x01")});
  fields.Add("COMMENT_", store::Value{}, store::Value{std::string("new")});
  EXPECT_EQ(fields.Take(),
            R"({"ID":7,"NAME":"Quote \" back\\slash\ttab\u0001","COMMENT_":[null,"new"]})");
  EXPECT_EQ(fields.Take(), "{}");
}

}  // namespace
}  // namespace tovra::umserver
