// What the directory store does for an administrator's session, run against each back end:
// the providers' shapes and contents, the client's apply sequence with its deferred checks,
// optimistic refusal between sessions, login, and the accounts of the database server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "test_database.h"
#include "umserver/providers/providers.h"
#include "umserver/store/audit.h"
#include "umserver/store/generators.h"
#include "umserver/store/schema.h"

namespace tovra::umserver {
namespace {

using providers::ApplyUpdates;
using providers::GetRecords;
using providers::Parameter;
using store::ChangeKind;
using store::ChangeRow;
using store::FieldType;
using store::FieldValue;
using store::Value;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

ChangeRow Insert(std::vector<FieldValue> values) {
  return {ChangeKind::kInsert, {}, std::move(values)};
}
ChangeRow Modify(std::vector<FieldValue> original, std::vector<FieldValue> changed) {
  return {ChangeKind::kModify, std::move(original), std::move(changed)};
}
ChangeRow Delete(std::vector<FieldValue> original) {
  return {ChangeKind::kDelete, std::move(original), {}};
}

Value Int(std::int64_t number) {
  return number;
}
Value Text(std::string text) {
  return text;
}

// One column of a result, as printed values, for readable comparisons.
std::vector<std::string> ColumnText(const store::ResultSet& result, const std::string& name) {
  std::size_t index = result.columns.size();
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (result.columns[i].name == name) {
      index = i;
    }
  }
  if (index == result.columns.size()) {
    ADD_FAILURE() << "no column " << name;
    return {};
  }
  std::vector<std::string> out;
  for (const auto& row : result.rows) {
    const Value& value = row[index];
    if (store::IsNull(value)) {
      out.emplace_back("NULL");
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      out.push_back(std::to_string(*number));
    } else {
      out.push_back(std::get<std::string>(value));
    }
  }
  return out;
}

// The demo organisation every StoreTest starts from (store::CreateDemo).
constexpr std::size_t kDemoUsers = 42;
constexpr std::size_t kDemoDatabases = 8;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = testing::MakeTestDatabase();
    store_ = database_->Open(testing::NoThrottle());
    admin_ = database_->UniqueAccount("admin");
    auto account = store::CreateDemo(*store_, admin_);
    ASSERT_TRUE(account.has_value());
    password_ = account->password;
    session_ = LogIn();
  }

  std::unique_ptr<store::Session> LogIn() {
    auto outcome = store_->Login(admin_, password_, store::kAdministratorsRole);
    EXPECT_THAT(outcome.error, IsEmpty());
    EXPECT_TRUE(outcome.session);
    return std::move(outcome.session);
  }

  std::unique_ptr<testing::TestDatabase> database_;
  std::unique_ptr<store::Store> store_;
  std::string admin_;
  std::string password_;
  std::unique_ptr<store::Session> session_;
};

struct ExpectedField {
  std::string name;
  FieldType type;
  int size;
};

struct ProviderShape {
  std::string provider;
  std::vector<ExpectedField> fields;
  bool read_only;
};

TEST_F(StoreTest, ProvidersDeliverTheirFieldsInOrderWithTypesAndSizes) {
  constexpr auto I = FieldType::kInteger;
  constexpr auto S = FieldType::kString;
  const std::vector<ProviderShape> shapes = {
      {"dspCatalogue",
       {{"ID", I, 0}, {"NAME", S, 120}, {"COMMENT_", S, 255}, {"FILTER_SQL", S, 2000}},
       false},
      {"dspRole", {{"ID", I, 0}, {"BEZ", S, 40}, {"COMMENT_", S, 255}}, false},
      {"dspPrivileg",
       {{"ID", I, 0}, {"BEZ", S, 40}, {"READ", I, 0}, {"WRITE", I, 0}, {"STRUC", I, 0}},
       true},
      {"dspRoles", {{"ID", I, 0}, {"ORIG_ID", I, 0}, {"ROLE_ID", I, 0}}, false},
      {"dspPrivilegs", {{"ID", I, 0}, {"ROLE_ID", I, 0}, {"PRIVILEG_ID", I, 0}}, false},
      {"dspUser",
       {{"ID", I, 0}, {"USERNAME", S, 40}, {"NAME", S, 40}, {"COMMENT_", S, 255}, {"Flags", I, 0}},
       false},
      {"dspRights", {{"ID", I, 0}, {"QVB_ID", I, 0}, {"ROLE_ID", I, 0}}, false},
      {"dspUserRights",
       {{"USERNAME", S, 40}, {"ID", I, 0}, {"NAME", S, 120}, {"MAX_OF_ID", I, 0}},
       true},
      {"dspDBA_USER", {{"USERNAME", S, 63}, {"USER_ID", I, 0}}, true},
      {"dspUser4Role", {{"USERNAME", S, 40}, {"NAME", S, 40}}, true},
  };
  ASSERT_EQ(providers::ProviderNames().size(), shapes.size());
  const Parameter role[] = {{"AROLE", Int(3)}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.provider);
    const auto result = GetRecords(*session_, shape.provider, role);
    ASSERT_EQ(result.columns.size(), shape.fields.size());
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      EXPECT_EQ(result.columns[i].name, shape.fields[i].name);
      EXPECT_EQ(result.columns[i].type, shape.fields[i].type) << shape.fields[i].name;
      EXPECT_EQ(result.columns[i].size, shape.fields[i].size) << shape.fields[i].name;
    }
    EXPECT_EQ(providers::IsReadOnly(shape.provider), shape.read_only);
    EXPECT_FALSE(result.rows.empty());
    // Every value has its field's type (or is NULL).
    for (const auto& row : result.rows) {
      ASSERT_EQ(row.size(), shape.fields.size());
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (!store::IsNull(row[i])) {
          EXPECT_EQ(std::holds_alternative<std::int64_t>(row[i]), shape.fields[i].type == I);
        }
      }
    }
    // Rows of the ID-keyed providers come in ID order.
    if (result.columns[0].name == "ID") {
      const auto ids = ColumnText(result, "ID");
      std::vector<int> numbers;
      for (const auto& id : ids) {
        numbers.push_back(std::stoi(id));
      }
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    }
  }
}

TEST_F(StoreTest, UpdateFlagsTellWhatTheClientMayWrite) {
  const auto user = providers::Columns("dspUser");
  // USERNAME is shown read-only but written by updates; the others are plain fields.
  EXPECT_TRUE(user[1].read_only);
  EXPECT_TRUE(user[1].in_update);
  EXPECT_TRUE(user[0].in_key);
  EXPECT_FALSE(user[2].read_only);
  for (const auto& column : providers::Columns("dspUserRights")) {
    EXPECT_FALSE(column.in_update || column.in_where || column.in_key || column.required)
        << column.name;
  }
}

TEST_F(StoreTest, PrivilegeLevelsAreSeededInOrder) {
  const auto result = GetRecords(*session_, "dspPrivileg");
  EXPECT_THAT(ColumnText(result, "ID"), ::testing::ElementsAre("1", "2", "3", "4"));
  EXPECT_THAT(ColumnText(result, "BEZ"),
              ::testing::ElementsAre("Deny", "ReadOnly", "ReadWrite", "ReadWriteStructure"));
  EXPECT_THAT(ColumnText(result, "READ"), ::testing::ElementsAre("0", "1", "1", "1"));
  EXPECT_THAT(ColumnText(result, "WRITE"), ::testing::ElementsAre("0", "0", "1", "1"));
  EXPECT_THAT(ColumnText(result, "STRUC"), ::testing::ElementsAre("0", "0", "0", "1"));
}

// The demo is where a new user tries every page of the client, so it must hold something
// for each: filtered databases, every privilege level, dropped users, gaps in the overview.
TEST_F(StoreTest, TheDemoOrganisationHasSomethingForEveryPage) {
  const auto databases = GetRecords(*session_, "dspCatalogue");
  EXPECT_EQ(databases.rows.size(), kDemoDatabases);
  const auto database_names = ColumnText(databases, "NAME");
  EXPECT_EQ(std::set<std::string>(database_names.begin(), database_names.end()).size(),
            kDemoDatabases);
  EXPECT_THAT(ColumnText(databases, "COMMENT_"), Not(::testing::Contains("NULL")));
  EXPECT_GE(std::count_if(databases.rows.begin(), databases.rows.end(),
                          [](const store::Row& row) { return !store::IsNull(row[3]); }),
            2);

  // Levels per role: most one, some two, one role that only denies.
  const auto levels = GetRecords(*session_, "dspPrivilegs");
  std::map<std::string, std::set<std::string>> role_levels;
  for (std::size_t i = 0; i < levels.rows.size(); ++i) {
    role_levels[ColumnText(levels, "ROLE_ID")[i]].insert(ColumnText(levels, "PRIVILEG_ID")[i]);
  }
  EXPECT_EQ(GetRecords(*session_, "dspRole").rows.size(), role_levels.size());
  EXPECT_GE(role_levels.size(), 8u);
  std::set<std::string> all_levels;
  int with_two = 0;
  int deny_only = 0;
  for (const auto& [role, its_levels] : role_levels) {
    all_levels.insert(its_levels.begin(), its_levels.end());
    with_two += its_levels.size() == 2 ? 1 : 0;
    deny_only += its_levels == std::set<std::string>{"1"} ? 1 : 0;
  }
  EXPECT_EQ(all_levels, (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_THAT(with_two, ::testing::AllOf(::testing::Ge(1), ::testing::Le(2)));
  EXPECT_EQ(deny_only, 1);

  // Users: login names of letters and digits, each once; dropped ones as the client drops
  // them (USERNAME "Deleted", Flags -1).
  const auto users = GetRecords(*session_, "dspUser");
  EXPECT_EQ(users.rows.size(), kDemoUsers);
  const auto logins = ColumnText(users, "USERNAME");
  const auto flags = ColumnText(users, "Flags");
  std::set<std::string> active;
  std::vector<std::string> dropped_ids;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    EXPECT_THAT(ColumnText(users, "NAME")[i], Not(::testing::AnyOf("NULL", "")));
    if (flags[i] == "-1") {
      EXPECT_EQ(logins[i], "Deleted");
      dropped_ids.push_back(ColumnText(users, "ID")[i]);
      continue;
    }
    EXPECT_EQ(flags[i], "0");
    EXPECT_THAT(logins[i], ::testing::MatchesRegex("[a-z][a-z0-9]*"));
    EXPECT_TRUE(active.insert(logins[i]).second) << logins[i] << " twice";
  }
  EXPECT_THAT(dropped_ids.size(), ::testing::AllOf(::testing::Ge(2u), ::testing::Le(3u)));

  // Memberships: most users hold one or two roles.
  std::map<std::string, int> roles_of;
  for (const auto& user : ColumnText(GetRecords(*session_, "dspRoles"), "ORIG_ID")) {
    ++roles_of[user];
  }
  const auto one_or_two = std::count_if(roles_of.begin(), roles_of.end(), [](const auto& entry) {
    return entry.second == 1 || entry.second == 2;
  });
  EXPECT_GE(static_cast<std::size_t>(one_or_two) * 10, kDemoUsers * 9);

  // The overview shows every level, and most people reach only some of the databases.
  const auto rights = GetRecords(*session_, "dspUserRights");
  const auto shown = ColumnText(rights, "MAX_OF_ID");
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
            (std::set<std::string>{"1", "2", "3", "4"}));
  std::map<std::string, std::size_t> reached;
  for (const auto& user : ColumnText(rights, "USERNAME")) {
    ++reached[user];
  }
  const auto with_gaps = std::count_if(reached.begin(), reached.end(), [](const auto& entry) {
    return entry.second < kDemoDatabases;
  });
  EXPECT_GE(static_cast<std::size_t>(with_gaps) * 2, reached.size());
  EXPECT_LT(reached.size(), active.size());  // someone reaches nothing yet

  // A dropped user still owns records: the store refuses to remove that row.
  bool refused_somewhere = false;
  for (const auto& id : dropped_ids) {
    auto probe = LogIn();
    const auto removal =
        ApplyUpdates(*probe, "dspUser", std::vector{Delete({{"ID", Int(std::stoll(id))}})}, 0);
    refused_somewhere = refused_somewhere || !removal.refused.empty();
    probe->Rollback();
  }
  EXPECT_TRUE(refused_somewhere);
}

TEST_F(StoreTest, UserRightsGiveTheHighestLevelPerActiveUserAndDatabase) {
  const auto result = GetRecords(*session_, "dspUserRights");
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    lines.push_back(ColumnText(result, "USERNAME")[i] + "/" + ColumnText(result, "NAME")[i] + "=" +
                    ColumnText(result, "MAX_OF_ID")[i]);
  }
  // dschmidt is in Sales (level 3) and IT Operations (level 4): both reach Projects, and
  // the higher level wins; Archive comes only through IT Operations. ssmith's Contractors
  // role denies what IT Operations does not reach; eyilmaz has nothing but that role.
  EXPECT_THAT(lines, ::testing::IsSupersetOf(
                         {"dschmidt/Contracts=3", "dschmidt/Projects=4", "dschmidt/Archive=4",
                          "akoch/Contracts=2", "tkrause/Invoices=3", "pbecker/Personnel Files=3",
                          "ssmith/Personnel Files=1", "ssmith/Projects=4", "eyilmaz/Contracts=1"}));
  // Dropped users are left out; nobody reaches a database that none of their roles may
  // access, and a user without roles reaches none.
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("Deleted")));
    EXPECT_THAT(line, Not(HasSubstr("rmoeller")));
  }
  EXPECT_THAT(lines, Not(::testing::Contains("pbecker/Invoices=3")));
  EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("eyilmaz/Projects"))));
  // Ordered by user (in ID order: hmeier is user 1, rkeller user 42), then database.
  const auto names = ColumnText(result, "USERNAME");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "hmeier");
  EXPECT_EQ(names.back(), "rkeller");
  for (std::size_t i = 1; i < result.rows.size(); ++i) {
    if (names[i] == names[i - 1]) {
      EXPECT_LT(std::get<std::int64_t>(result.rows[i - 1][1]),
                std::get<std::int64_t>(result.rows[i][1]));
    }
  }
}

TEST_F(StoreTest, UsersOfARoleListOnlyActiveMembers) {
  const struct {
    Value role;
    std::vector<std::string> users;
  } cases[] = {
      // User 8 is a dropped member of Sales.
      {Int(3),
       {"jfischer", "mschulz", "dschmidt", "mrossi", "fklein", "dlange", "akaiser", "vscholz",
        "mschulz2"}},
      // The parameter may come as text.
      {Text("5"), {"shoffmann", "dschmidt", "cneumann", "ssmith", "rkeller"}},
      {Int(10), {"ssmith", "pjanssen", "eyilmaz"}},
      {Int(99), {}},
  };
  for (const auto& c : cases) {
    const Parameter params[] = {{"arole", c.role}};
    const auto result = GetRecords(*session_, "dspUser4Role", params);
    EXPECT_EQ(ColumnText(result, "USERNAME"), c.users);
  }
  EXPECT_THROW(GetRecords(*session_, "dspUser4Role"), store::StoreError);
  const Parameter junk[] = {{"AROLE", Text("3; DROP TABLE USERS")}};
  EXPECT_THROW(GetRecords(*session_, "dspUser4Role", junk), store::StoreError);
  EXPECT_THROW(GetRecords(*session_, "dspNothing"), store::StoreError);
}

TEST_F(StoreTest, ReadOnlyProvidersRefuseUpdates) {
  const std::vector<ChangeRow> change = {Modify({{"ID", Int(1)}}, {{"BEZ", Text("Nothing")}})};
  for (const auto* provider : {"dspPrivileg", "dspUserRights", "dspDBA_USER", "dspUser4Role"}) {
    EXPECT_THROW(ApplyUpdates(*session_, provider, change, -1), store::StoreError) << provider;
  }
  session_->Commit();
  EXPECT_EQ(ColumnText(GetRecords(*session_, "dspPrivileg"), "BEZ")[0], "Deny");
}

// The order Apply sends in: links first, then the rows they point to, then commit.
TEST_F(StoreTest, ApplySequenceWithLinksBeforeTheirRowsCommits) {
  auto apply = [&](const char* provider, std::vector<ChangeRow> rows) {
    const auto result = ApplyUpdates(*session_, provider, rows, 0);
    EXPECT_THAT(result.refused, IsEmpty()) << provider << ": " << result.refused.front().reason;
    EXPECT_EQ(result.applied, rows.size()) << provider;
  };
  apply("dspCatalogue", {Insert({{"ID", Int(20)}, {"NAME", Text("Quality")}})});
  apply("dspRights", {Insert({{"ID", Int(100)}, {"QVB_ID", Int(20)}, {"ROLE_ID", Int(20)}})});
  apply("dspRoles", {Insert({{"ID", Int(100)}, {"ORIG_ID", Int(60)}, {"ROLE_ID", Int(20)}})});
  apply("dspUser", {Insert({{"ID", Int(60)},
                            {"USERNAME", Text("qlee")},
                            {"NAME", Text("Quinn Lee")},
                            {"Flags", Int(0)}})});
  apply("dspPrivilegs",
        {Insert({{"ID", Int(100)}, {"ROLE_ID", Int(20)}, {"PRIVILEG_ID", Int(2)}})});
  apply("dspRole", {Insert({{"ID", Int(20)}, {"BEZ", Text("Quality")}})});
  session_->Commit();

  // Another session sees all of it, effective rights included.
  auto other = LogIn();
  const auto rights = GetRecords(*other, "dspUserRights");
  bool found = false;
  for (std::size_t i = 0; i < rights.rows.size(); ++i) {
    found = found || (ColumnText(rights, "USERNAME")[i] == "qlee" &&
                      ColumnText(rights, "NAME")[i] == "Quality" &&
                      ColumnText(rights, "MAX_OF_ID")[i] == "2");
  }
  EXPECT_TRUE(found);
}

TEST_F(StoreTest, FailingDeferredCheckCommitsNothingAndGivesTheReason) {
  // A membership of a user that is never sent, beside a change that would be fine.
  ApplyUpdates(*session_, "dspRole",
               std::vector{Modify({{"ID", Int(3)}, {"BEZ", Text("Sales")}},
                                  {{"BEZ", Text("Sales and Marketing")}})},
               0);
  const auto result = ApplyUpdates(
      *session_, "dspRoles",
      std::vector{Insert({{"ID", Int(200)}, {"ORIG_ID", Int(99)}, {"ROLE_ID", Int(3)}})}, 0);
  EXPECT_THAT(result.refused, IsEmpty());  // checked only at commit
  try {
    session_->Commit();
    ADD_FAILURE() << "commit went through";
  } catch (const store::StoreError& error) {
    // The reason names the broken link: which table, and what it points to.
    std::string reason = error.what();
    std::transform(reason.begin(), reason.end(), reason.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_THAT(reason, HasSubstr("foreign key"));
    EXPECT_THAT(reason, HasSubstr("roles"));
    EXPECT_THAT(reason, HasSubstr("users"));
  }
  EXPECT_FALSE(session_->InTransaction());
  auto other = LogIn();
  EXPECT_EQ(ColumnText(GetRecords(*other, "dspRole"), "BEZ")[2], "Sales");
  EXPECT_THAT(ColumnText(GetRecords(*other, "dspRoles"), "ID"), Not(::testing::Contains("200")));
  // The session goes on working after the failed commit.
  ApplyUpdates(
      *session_, "dspRole",
      std::vector{Modify({{"ID", Int(3)}, {"BEZ", Text("Sales")}}, {{"BEZ", Text("Sales")}})}, 0);
  EXPECT_NO_THROW(session_->Commit());
}

TEST_F(StoreTest, RowChangedBySomeoneElseIsRefusedNotOverwritten) {
  auto first = LogIn();
  auto second = LogIn();
  // Both read role 1 as "Management"; the first saves its change.
  const auto row_as_read =
      std::vector<FieldValue>{{"ID", Int(1)},
                              {"BEZ", Text("Management")},
                              {"COMMENT_", Text("Board and department heads")}};
  auto mine = ApplyUpdates(*first, "dspRole",
                           std::vector{Modify(row_as_read, {{"BEZ", Text("Board")}})}, 0);
  EXPECT_THAT(mine.refused, IsEmpty());
  first->Commit();

  auto theirs = ApplyUpdates(
      *second, "dspRole",
      std::vector{Modify(row_as_read, {{"BEZ", Text("Executives")}}), Delete({{"ID", Int(42)}})},
      -1);
  ASSERT_EQ(theirs.refused.size(), 2u);
  EXPECT_EQ(theirs.refused[0].index, 0u);
  EXPECT_THAT(theirs.refused[0].reason, HasSubstr("changed or removed by another user"));
  EXPECT_THAT(theirs.refused[1].reason, HasSubstr("removed"));
  second->Commit();
  EXPECT_EQ(ColumnText(GetRecords(*session_, "dspRole"), "BEZ")[0], "Board");

  // A change to another field of the same row goes through: only changed fields count.
  auto comment = ApplyUpdates(
      *second, "dspRole",
      std::vector{Modify(row_as_read, {{"COMMENT_", Text("Renamed by the first session")}})}, 0);
  EXPECT_THAT(comment.refused, IsEmpty());
}

TEST_F(StoreTest, RowHeldByAnotherOpenTransactionIsNotWaitedForEndlessly) {
  auto first = LogIn();
  auto second = LogIn();
  const auto row_as_read = std::vector<FieldValue>{{"ID", Int(1)}, {"BEZ", Text("Management")}};
  ASSERT_THAT(
      ApplyUpdates(*first, "dspRole", std::vector{Modify(row_as_read, {{"BEZ", Text("Board")}})}, 0)
          .refused,
      IsEmpty());
  // The second session waits a bounded time, then its change is refused (PostgreSQL: the
  // row) or its send fails (SQLite: the whole file is locked); either way with a reason.
  std::string reason;
  try {
    const auto result = ApplyUpdates(
        *second, "dspRole", std::vector{Modify(row_as_read, {{"BEZ", Text("Executives")}})}, 0);
    ASSERT_EQ(result.refused.size(), 1u);
    reason = result.refused[0].reason;
  } catch (const store::StoreError& error) {
    reason = error.what();
  }
  EXPECT_THAT(reason, HasSubstr("Another administrator"));
  second->Rollback();
  first->Commit();
  EXPECT_EQ(ColumnText(GetRecords(*second, "dspRole"), "BEZ")[0], "Board");
}

TEST_F(StoreTest, RowsComeOneByOneAndAStopOrAFailureLeavesTheSessionUsable) {
  std::vector<std::int64_t> ids;
  providers::ForEachRecord(*session_, "dspUser", {}, -1, [&](store::Row& row) {
    ids.push_back(std::get<std::int64_t>(row[0]));
    return ids.size() < 3;
  });
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  // A limit asks the database for no more rows; 0 gives none.
  for (const std::int64_t limit : {0, 5}) {
    std::int64_t delivered = 0;
    providers::ForEachRecord(*session_, "dspUserRights", {}, limit, [&](store::Row&) {
      ++delivered;
      return true;
    });
    EXPECT_EQ(delivered, limit);
  }
  // A visitor that gives up half-way leaves the session and its open work as they were.
  const auto roles_before = GetRecords(*session_, "dspRole").rows.size();
  ASSERT_THAT(ApplyUpdates(*session_, "dspRole",
                           std::vector{Insert({{"ID", Int(90)}, {"BEZ", Text("Pending")}})}, 0)
                  .refused,
              IsEmpty());
  EXPECT_THROW(
      providers::ForEachRecord(*session_, "dspUser", {}, -1,
                               [](store::Row&) -> bool { throw std::runtime_error("enough"); }),
      std::runtime_error);
  EXPECT_EQ(GetRecords(*session_, "dspRole").rows.size(), roles_before + 1);
  session_->Commit();
  EXPECT_EQ(GetRecords(*LogIn(), "dspRole").rows.size(), roles_before + 1);
}

TEST_F(StoreTest, ErrorLimitZeroStopsAtTheFirstRefusedRow) {
  const std::vector<ChangeRow> rows = {
      Insert({{"ID", Int(300)}, {"ORIG_ID", Int(1)}, {"ROLE_ID", Int(2)}}),
      Insert({{"ID", Int(300)}, {"ORIG_ID", Int(2)}, {"ROLE_ID", Int(2)}}),  // same ID again
      Insert({{"ID", Int(301)}, {"ORIG_ID", Int(3)}, {"ROLE_ID", Int(2)}}),
  };
  const auto stopped = ApplyUpdates(*session_, "dspRoles", rows, 0);
  EXPECT_EQ(stopped.applied, 1u);
  ASSERT_EQ(stopped.refused.size(), 1u);
  EXPECT_EQ(stopped.refused[0].index, 1u);
  EXPECT_THAT(stopped.refused[0].reason, Not(IsEmpty()));
  EXPECT_TRUE(stopped.stopped);
  session_->Commit();
  EXPECT_THAT(ColumnText(GetRecords(*session_, "dspRoles"), "ID"), Not(::testing::Contains("301")));

  const std::vector<ChangeRow> again = {
      rows[1], Insert({{"ID", Int(302)}, {"ORIG_ID", Int(3)}, {"ROLE_ID", Int(2)}})};
  const auto all = ApplyUpdates(*session_, "dspRoles", again, -1);
  EXPECT_EQ(all.applied, 1u);
  EXPECT_EQ(all.refused.size(), 1u);
  EXPECT_FALSE(all.stopped);
}

// A long send goes to the database in runs of rows; each row keeps its own fate wherever
// it stands in a run, and a stop leaves nothing of the rows after it, also when the row
// that stops the work changed nothing and rows after it in its run had been written.
TEST_F(StoreTest, LongSendsKeepEachRowsFateAndStopWhereTheLimitSays) {
  constexpr int kRows = 250;
  std::vector<ChangeRow> rows;
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(
        Insert({{"ID", Int(1000 + i)}, {"ORIG_ID", Int(1 + i % 3)}, {"ROLE_ID", Int(2)}}));
  }
  rows[5] = Insert({{"ID", Int(1004)}, {"ORIG_ID", Int(2)}, {"ROLE_ID", Int(2)}});  // ID taken
  rows[120] = Delete({{"ID", Int(99999)}});                                         // finds no row
  rows[199] = Insert({{"ID", Int(1199)}, {"ORIG_ID", Text("x")}, {"ROLE_ID", Int(2)}});  // bad
  const auto written = [this] {
    std::vector<int> ids;
    for (const auto& id : ColumnText(GetRecords(*session_, "dspRoles"), "ID")) {
      if (std::stoi(id) >= 1000) {
        ids.push_back(std::stoi(id));
      }
    }
    return ids;
  };
  const auto ids_except = [](int below, std::vector<int> left_out) {
    std::vector<int> ids;
    for (int i = 0; i < below; ++i) {
      if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) {
        ids.push_back(1000 + i);
      }
    }
    return ids;
  };
  const struct {
    int max_errors;
    std::size_t applied;
    std::vector<std::size_t> refused;
    bool stopped;
    std::vector<int> ids;
  } cases[] = {
      {-1, 247, {5, 120, 199}, false, ids_except(kRows, {5, 120, 199})},
      {1, 119, {5, 120}, true, ids_except(120, {5})},  // stopped by the row that found nothing
      {0, 5, {5}, true, ids_except(5, {})},
  };
  for (const auto& c : cases) {
    const auto result = ApplyUpdates(*session_, "dspRoles", rows, c.max_errors);
    EXPECT_EQ(result.applied, c.applied) << c.max_errors;
    std::vector<std::size_t> refused;
    for (const auto& row : result.refused) {
      refused.push_back(row.index);
      EXPECT_THAT(row.reason, Not(IsEmpty()));
    }
    EXPECT_EQ(refused, c.refused) << c.max_errors;
    EXPECT_EQ(result.stopped, c.stopped) << c.max_errors;
    EXPECT_EQ(written(), c.ids) << c.max_errors;
    session_->Rollback();
    EXPECT_THAT(written(), IsEmpty());
  }
}

TEST_F(StoreTest, BadValuesAreRefusedWithAReason) {
  const struct {
    const char* provider;
    ChangeRow row;
    const char* reason;
  } cases[] = {
      {"dspUser", Insert({{"ID", Int(50)}, {"USERNAME", Text(std::string(41, 'x'))}}),
       "longer than 40"},
      {"dspUser", Insert({{"ID", Text("fifty")}, {"USERNAME", Text("x")}}), "not a whole number"},
      {"dspUser", Insert({{"ID", Int(1LL << 40)}, {"USERNAME", Text("x")}}), "out of range"},
      {"dspUser", Insert({{"ID", Int(50)}, {"PASSWORD", Text("x")}}), "no field"},
      {"dspUser", Modify({{"USERNAME", Text("hmeier")}}, {{"NAME", Text("x")}}), "no original ID"},
      {"dspUser", Insert({{"ID", Int(50)}, {"NAME", Text("No login name")}}), ""},  // NOT NULL
      {"dspRole", Insert({{"ID", Int(1)}, {"BEZ", Text("Twice")}}), ""},            // key taken
  };
  for (const auto& c : cases) {
    const auto result = ApplyUpdates(*session_, c.provider, std::vector{c.row}, -1);
    ASSERT_EQ(result.refused.size(), 1u) << c.reason;
    EXPECT_THAT(result.refused[0].reason, HasSubstr(c.reason));
    EXPECT_THAT(result.refused[0].reason, Not(IsEmpty()));
  }
  // Forty characters are forty, however many bytes they take.
  std::string forty = std::string(20, 'a');
  for (int i = 0; i < 20; ++i) {
    forty += "\xc3\xa4";
  }
  const auto umlauts = ApplyUpdates(
      *session_, "dspUser",
      std::vector{Insert({{"ID", Int(51)}, {"USERNAME", Text("umlaut")}, {"NAME", Text(forty)}})},
      -1);
  EXPECT_THAT(umlauts.refused, IsEmpty());
  session_->Commit();
}

TEST_F(StoreTest, RemovingAUserWhoOwnsRecordsIsRefusedAtOnce) {
  // hmeier (1) owns a document; lweber (3) owns none and loses her memberships with her row.
  const auto owner = ApplyUpdates(*session_, "dspUser", std::vector{Delete({{"ID", Int(1)}})}, 0);
  ASSERT_EQ(owner.refused.size(), 1u);
  EXPECT_THAT(owner.refused[0].reason, Not(IsEmpty()));
  const auto plain = ApplyUpdates(*session_, "dspUser", std::vector{Delete({{"ID", Int(3)}})}, 0);
  EXPECT_THAT(plain.refused, IsEmpty());
  session_->Commit();
  const auto members = GetRecords(*session_, "dspRoles");
  EXPECT_THAT(ColumnText(members, "ORIG_ID"), Not(::testing::Contains("3")));
  EXPECT_THAT(ColumnText(members, "ORIG_ID"), ::testing::Contains("1"));
}

TEST_F(StoreTest, RemovingARoleOrDatabaseTakesItsLinksAlong) {
  ApplyUpdates(*session_, "dspRole", std::vector{Delete({{"ID", Int(6)}})}, 0);
  ApplyUpdates(*session_, "dspCatalogue", std::vector{Delete({{"ID", Int(5)}})}, 0);
  // Memberships and rights of the role are the client's to remove (it sends them first).
  const auto links_of_auditors = [&](const char* provider) {
    const auto links = GetRecords(*session_, provider);
    std::vector<ChangeRow> found;
    for (std::size_t i = 0; i < links.rows.size(); ++i) {
      if (ColumnText(links, "ROLE_ID")[i] == "6") {
        found.push_back(Delete({{"ID", links.rows[i][0]}}));
      }
    }
    return found;
  };
  const auto memberships = links_of_auditors("dspRoles");
  ASSERT_FALSE(memberships.empty());
  EXPECT_THAT(ApplyUpdates(*session_, "dspRoles", memberships, 0).refused, IsEmpty());
  EXPECT_THAT(ApplyUpdates(*session_, "dspRights", links_of_auditors("dspRights"), 0).refused,
              IsEmpty());
  EXPECT_NO_THROW(session_->Commit());
  EXPECT_THAT(ColumnText(GetRecords(*session_, "dspPrivilegs"), "ROLE_ID"),
              Not(::testing::Contains("6")));
  EXPECT_THAT(ColumnText(GetRecords(*session_, "dspRights"), "QVB_ID"),
              Not(::testing::Contains("5")));
}

TEST_F(StoreTest, RollbackDropsTheSessionsWork) {
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(9)}, {"NAME", Text("Gone")}})}, 0);
  EXPECT_TRUE(session_->InTransaction());
  session_->Rollback();
  EXPECT_EQ(GetRecords(*session_, "dspCatalogue").rows.size(), kDemoDatabases);
  // Closing a session with open work rolls it back as well.
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(9)}, {"NAME", Text("Gone")}})}, 0);
  session_.reset();
  EXPECT_EQ(GetRecords(*LogIn(), "dspCatalogue").rows.size(), kDemoDatabases);
}

TEST_F(StoreTest, EveryLoginFailureGivesTheSameText) {
  const auto other = database_->UniqueAccount("clerk");
  ASSERT_EQ(session_->CreateRDBMSUser(other, "clerk-password"), "");
  // The account lasts once committed; before that no login could see it at all, and the
  // last case below would fail for the wrong reason.
  session_->Commit();
  const struct {
    std::string user;
    std::string password;
    std::string role;
  } failures[] = {
      {admin_, "wrong", std::string(store::kAdministratorsRole)},
      {admin_, password_, "SOMEROLE"},
      {admin_, "", std::string(store::kAdministratorsRole)},
      {"nobody_at_all", password_, std::string(store::kAdministratorsRole)},
      {other, "clerk-password", std::string(store::kAdministratorsRole)},  // no admin role
  };
  for (const auto& f : failures) {
    const auto outcome = store_->Login(f.user, f.password, f.role);
    EXPECT_FALSE(outcome.session);
    EXPECT_EQ(outcome.error, store::kLoginFailedText);
  }
  const auto good = store_->Login(admin_, password_, store::kAdministratorsRole);
  EXPECT_TRUE(good.session);
  EXPECT_EQ(good.error, "");
}

TEST_F(StoreTest, RepeatedFailuresForOneNameAreHeldBack) {
  auto now = store::LoginThrottle::Clock::now();
  store::LoginThrottle::Options throttle;
  throttle.first_delay = std::chrono::seconds(1);
  throttle.now = [&now] { return now; };
  auto guarded = database_->Open(throttle);

  EXPECT_FALSE(guarded->Login(admin_, "wrong", store::kAdministratorsRole).session);
  // Within the delay even the right password is turned away, with a text that says how long
  // and that is the same whatever the password.
  const auto early = guarded->Login(admin_, password_, store::kAdministratorsRole);
  EXPECT_FALSE(early.session);
  EXPECT_EQ(early.error, std::string(store::kLoginHeldBackText) + " 1 second.");
  EXPECT_EQ(guarded->Login(admin_, "wrong again", store::kAdministratorsRole).error, early.error);
  EXPECT_EQ(guarded->LoginRetryAfter(admin_), std::chrono::seconds(1));
  // Other names are not held back.
  EXPECT_EQ(guarded->LoginRetryAfter("someone_else"), std::chrono::milliseconds(0));
  now += std::chrono::seconds(1);
  EXPECT_TRUE(guarded->Login(admin_, password_, store::kAdministratorsRole).session);
  EXPECT_EQ(guarded->LoginRetryAfter(admin_), std::chrono::milliseconds(0));
}

TEST_F(StoreTest, CreatedAccountsAreListedAndTheirPasswordsChange) {
  const auto clerk = database_->UniqueAccount("clerk");
  EXPECT_EQ(session_->CreateRDBMSUser(clerk, "first-password"), "");
  EXPECT_THAT(session_->CreateRDBMSUser(clerk, "again"), HasSubstr("exists"));
  EXPECT_THAT(ColumnText(GetRecords(*session_, "dspDBA_USER"), "USERNAME"),
              ::testing::IsSupersetOf({admin_, clerk}));
  // Account work lasts once committed, and PostgreSQL checks an old password by logging in,
  // which sees only committed passwords: each step below commits before the next checks.
  session_->Commit();

  EXPECT_THAT(session_->ChangePassword(clerk, "not-the-old-one", "second"), Not(IsEmpty()));
  EXPECT_EQ(session_->ChangePassword(clerk, "first-password", "second-password"), "");
  session_->Commit();
  EXPECT_EQ(session_->ChangePassword(clerk, "", "third-password"), "");  // administrator's reset
  EXPECT_THAT(session_->ChangePassword("no_such_account", "", "x"), Not(IsEmpty()));
  EXPECT_THAT(session_->ChangePassword(clerk, "", ""), Not(IsEmpty()));
  session_->Commit();
  // The reset took: the second password no longer counts as the old one.
  EXPECT_THAT(session_->ChangePassword(clerk, "second-password", "fourth"), Not(IsEmpty()));
  EXPECT_EQ(session_->ChangePassword(clerk, "third-password", "fourth"), "");
}

TEST_F(StoreTest, HostileAccountNamesAreRefused) {
  for (const std::string& name : std::vector<std::string>{
           "x\"; DROP TABLE USERS; --", "x'; DROP TABLE USERS; --", "", "with space", "pg_signal",
           "9starts_with_digit", std::string(64, 'a'), std::string("nul\0byte", 8)}) {
    EXPECT_THAT(session_->CreateRDBMSUser(name, "password"), Not(IsEmpty())) << name;
  }
  EXPECT_THAT(session_->CreateRDBMSUser(database_->UniqueAccount("empty_password"), ""),
              Not(IsEmpty()));
  EXPECT_EQ(GetRecords(*session_, "dspUser").rows.size(), kDemoUsers);
}

TEST_F(StoreTest, AccountMadeInsideARolledBackTransactionIsGone) {
  const auto temp = database_->UniqueAccount("temp");
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(9)}, {"NAME", Text("x")}})}, 0);
  ASSERT_EQ(session_->CreateRDBMSUser(temp, "password"), "");
  session_->Rollback();
  EXPECT_THAT(ColumnText(GetRecords(*session_, "dspDBA_USER"), "USERNAME"),
              Not(::testing::Contains(temp)));
  EXPECT_THAT(session_->ChangePassword(temp, "", "other"), Not(IsEmpty()));
  EXPECT_EQ(GetRecords(*session_, "dspCatalogue").rows.size(), kDemoDatabases);
}

// The client sends accounts and passwords before its user rows and commits at the end; when
// a step fails it rolls back and sends everything again. So account work opens the
// session's transaction like a row does, and only commit makes it last.
TEST_F(StoreTest, AccountWorkBelongsToTheSessionsTransaction) {
  const auto clerk = database_->UniqueAccount("clerk");
  auto other = LogIn();
  const auto accounts_seen_by = [](store::Session& session) {
    return ColumnText(GetRecords(session, "dspDBA_USER"), "USERNAME");
  };
  // Another session tries a password with the owner's change, and takes its change back.
  const auto password_works = [&](const std::string& password) {
    const bool works = other->ChangePassword(clerk, password, "probe-password").empty();
    other->Rollback();
    return works;
  };

  ASSERT_FALSE(session_->InTransaction());
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "first-password"), "");
  EXPECT_TRUE(session_->InTransaction());
  EXPECT_THAT(accounts_seen_by(*other), Not(::testing::Contains(clerk)));
  session_->Rollback();
  EXPECT_THAT(accounts_seen_by(*session_), Not(::testing::Contains(clerk)));
  EXPECT_FALSE(password_works("first-password"));

  // Sent again after the rollback, the same account meets nothing of the first try.
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "first-password"), "");
  session_->Commit();
  EXPECT_THAT(accounts_seen_by(*other), ::testing::Contains(clerk));
  EXPECT_TRUE(password_works("first-password"));

  ASSERT_EQ(session_->ChangePassword(clerk, "", "second-password"), "");
  EXPECT_TRUE(session_->InTransaction());
  session_->Rollback();
  EXPECT_TRUE(password_works("first-password"));
  EXPECT_FALSE(password_works("second-password"));

  // An account refused because it exists leaves the rows sent before it in the transaction.
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(9)}, {"NAME", Text("Kept")}})}, 0);
  EXPECT_THAT(session_->CreateRDBMSUser(clerk, "again"), HasSubstr("exists"));
  session_->Commit();
  EXPECT_EQ(GetRecords(*other, "dspCatalogue").rows.size(), kDemoDatabases + 1);
}

// The demo's live hmeier (1) and tkrause (2), and its dropped row 8 ("Deleted", -1).
TEST_F(StoreTest, LiveUserNamesAreUniqueWithoutRegardToLetterCase) {
  const std::vector<FieldValue> hmeier = {
      {"ID", Int(1)}, {"USERNAME", Text("hmeier")}, {"Flags", Int(0)}};
  const std::vector<FieldValue> dropped = {
      {"ID", Int(8)}, {"USERNAME", Text("Deleted")}, {"Flags", Int(-1)}};
  const struct {
    const char* what;
    std::vector<ChangeRow> rows;
    bool refused;  // the last row
  } cases[] = {
      {"a new user with a taken name in other letters",
       {Insert({{"ID", Int(60)}, {"USERNAME", Text("HMeier")}, {"Flags", Int(0)}})},
       true},
      {"a live user renamed to another's name",
       {Modify(hmeier, {{"USERNAME", Text("TKRAUSE")}})},
       true},
      {"a dropped row reused for a taken name",
       {Modify(dropped, {{"USERNAME", Text("hMEIER")}, {"Flags", Int(0)}})},
       true},
      {"one more dropped user named Deleted",
       {Insert({{"ID", Int(61)}, {"USERNAME", Text("Deleted")}, {"Flags", Int(-1)}})},
       false},
      {"the name of a user dropped before, in the same send",
       {Modify(hmeier, {{"USERNAME", Text("Deleted")}, {"Flags", Int(-1)}}),
        Insert({{"ID", Int(62)}, {"USERNAME", Text("HMEIER")}, {"Flags", Int(0)}})},
       false},
      {"a user renamed in letter case only",
       {Modify(hmeier, {{"USERNAME", Text("HMeier")}})},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ApplyUpdates(*session_, "dspUser", c.rows, -1);
    if (c.refused) {
      ASSERT_EQ(result.refused.size(), 1u);
      EXPECT_EQ(result.refused[0].index, c.rows.size() - 1);
      EXPECT_THAT(result.refused[0].reason, HasSubstr("is taken by another user"));
      EXPECT_THAT(result.refused[0].reason, HasSubstr("letter case"));
    } else {
      EXPECT_THAT(result.refused, IsEmpty());
    }
    session_->Rollback();
  }
}

TEST_F(StoreTest, TwoSessionsRacingForOneNameGetItOnce) {
  auto other = LogIn();
  const auto new_user = [](std::int64_t id, const char* name) {
    return std::vector{Insert({{"ID", Int(id)}, {"USERNAME", Text(name)}, {"Flags", Int(0)}})};
  };
  ASSERT_THAT(ApplyUpdates(*session_, "dspUser", new_user(70, "newcomer"), 0).refused, IsEmpty());
  // The other session cannot get past the first one's open insert: it waits a bounded
  // time and is told that another administrator is at work (SQLite: the whole file).
  std::string reason;
  try {
    const auto result = ApplyUpdates(*other, "dspUser", new_user(71, "NewComer"), 0);
    ASSERT_EQ(result.refused.size(), 1u);
    reason = result.refused[0].reason;
  } catch (const store::StoreError& error) {
    reason = error.what();
  }
  EXPECT_THAT(reason, HasSubstr("Another administrator"));
  other->Rollback();
  session_->Commit();
  // Once the first has committed, the second learns that the name is taken.
  const auto second = ApplyUpdates(*other, "dspUser", new_user(71, "NewComer"), 0);
  ASSERT_EQ(second.refused.size(), 1u);
  EXPECT_THAT(second.refused[0].reason, HasSubstr("\"NewComer\" is taken"));
  other->Commit();
  EXPECT_THAT(ColumnText(GetRecords(*other, "dspUser"), "ID"), Not(::testing::Contains("71")));
}

TEST_F(StoreTest, ADroppedUsersAccountStopsWorkingOnceTheDropIsCommitted) {
  const auto leaver = database_->UniqueAccount("leaver");
  ASSERT_EQ(session_->CreateRDBMSUser(leaver, "leaver-password"), "");
  ASSERT_THAT(
      ApplyUpdates(
          *session_, "dspUser",
          std::vector{Insert({{"ID", Int(80)}, {"USERNAME", Text(leaver)}, {"Flags", Int(0)}})}, 0)
          .refused,
      IsEmpty());
  session_->Commit();
  auto other = LogIn();
  const auto accounts_seen_by = [](store::Session& session) {
    return ColumnText(GetRecords(session, "dspDBA_USER"), "USERNAME");
  };
  const std::vector<FieldValue> as_read = {
      {"ID", Int(80)}, {"USERNAME", Text(leaver)}, {"Flags", Int(0)}};
  const auto drop =
      std::vector{Modify(as_read, {{"USERNAME", Text("Deleted")}, {"Flags", Int(-1)}})};

  // Taken back, the drop leaves the account as it was.
  ASSERT_THAT(ApplyUpdates(*session_, "dspUser", drop, 0).refused, IsEmpty());
  EXPECT_THAT(accounts_seen_by(*other), ::testing::Contains(leaver));
  session_->Rollback();
  EXPECT_THAT(accounts_seen_by(*session_), ::testing::Contains(leaver));

  ASSERT_THAT(ApplyUpdates(*session_, "dspUser", drop, 0).refused, IsEmpty());
  session_->Commit();
  EXPECT_THAT(accounts_seen_by(*other), Not(::testing::Contains(leaver)));
  EXPECT_THAT(other->ChangePassword(leaver, "", "revived"), HasSubstr("no account"));
  // The name stays taken on the database server: a new user gets an account of its own.
  EXPECT_THAT(other->CreateRDBMSUser(leaver, "again"), HasSubstr("exists"));
}

TEST_F(StoreTest, AnOlderStoreIsUpgradedUnlessLiveUsersShareAName) {
  {
    // The directory as the first version left it: no unique names, one pair that clashes.
    auto maintenance = store_->OpenMaintenanceSession();
    maintenance->Begin();
    maintenance->Execute("DROP INDEX USERS_LIVE_NAME");
    maintenance->Execute("DROP TABLE TOVRA_AUDIT_CHANGE");
    maintenance->Execute("DROP TABLE TOVRA_AUDIT_COMMIT");
    maintenance->Execute("DELETE FROM TOVRA_SCHEMA WHERE VERSION >= 2");
    maintenance->Execute("UPDATE USERS SET USERNAME = 'HMEIER' WHERE ID = 2");
    maintenance->Commit();
  }
  session_.reset();
  try {
    store_->Upgrade();
    ADD_FAILURE() << "upgraded over a clash";
  } catch (const store::StoreError& error) {
    EXPECT_THAT(error.what(), HasSubstr("hmeier (2 users)"));
  }
  {
    auto maintenance = store_->OpenMaintenanceSession();
    EXPECT_EQ(store::SchemaVersion(*maintenance), 1);
    maintenance->Begin();
    maintenance->Execute("UPDATE USERS SET USERNAME = 'tkrause' WHERE ID = 2");
    maintenance->Commit();
  }
  store_->Upgrade();
  store_->Upgrade();  // a second run finds nothing to do
  session_ = LogIn();
  const auto clash = ApplyUpdates(
      *session_, "dspUser",
      std::vector{Insert({{"ID", Int(90)}, {"USERNAME", Text("TKrause")}, {"Flags", Int(0)}})}, 0);
  ASSERT_EQ(clash.refused.size(), 1u);
  EXPECT_THAT(clash.refused[0].reason, HasSubstr("is taken"));
}

TEST_F(StoreTest, RefusedRowsSayWhichRuleTheyBroke) {
  const struct {
    const char* provider;
    ChangeRow row;
    const char* reason;
  } cases[] = {
      {"dspRole", Insert({{"ID", Int(1)}, {"BEZ", Text("Twice")}}),
       "Another row already has the ID 1"},
      {"dspUser", Insert({{"ID", Int(50)}, {"NAME", Text("No login name")}}),
       "The field USERNAME must have a value"},
      {"dspUser", Delete({{"ID", Int(1)}}), "still owns records"},
  };
  for (const auto& c : cases) {
    const auto result = ApplyUpdates(*session_, c.provider, std::vector{c.row}, -1);
    ASSERT_EQ(result.refused.size(), 1u) << c.reason;
    EXPECT_THAT(result.refused[0].reason, HasSubstr(c.reason));
    for (const char* raw : {"constraint", "UNIQUE", "duplicate key", "violates"}) {
      EXPECT_THAT(result.refused[0].reason, Not(HasSubstr(raw))) << c.reason;
    }
  }
}

TEST_F(StoreTest, InitialisingAgainKeepsTheDirectory) {
  session_.reset();
  store_->Initialise(admin_, "a-new-password");
  store_->Initialise(admin_, "a-new-password");
  EXPECT_TRUE(store_->HasSchema());
  EXPECT_FALSE(store::CreateDemo(*store_, admin_).has_value());
  auto session = store_->Login(admin_, "a-new-password", store::kAdministratorsRole).session;
  ASSERT_TRUE(session);
  EXPECT_EQ(store::SchemaVersion(*session), store::kSchemaVersion);
  EXPECT_EQ(GetRecords(*session, "dspUser").rows.size(), kDemoUsers);
  EXPECT_EQ(GetRecords(*session, "dspPrivileg").rows.size(), 4u);
}

TEST_F(StoreTest, DescribesItself) {
  const auto type = store_->DBType();
  EXPECT_THAT(type, ::testing::AnyOf(::testing::StartsWith("SQLite 3."),
                                     ::testing::StartsWith("PostgreSQL 15.")));
  EXPECT_THAT(store_->DBServer(), Not(IsEmpty()));
  EXPECT_THAT(store_->DBName(), Not(IsEmpty()));
}

// --- the audit trail ------------------------------------------------------------------

// The trail as the store's maintenance account reads it.
std::vector<store::AuditRecord> Trail(store::Store& store, const store::AuditFilter& filter = {}) {
  auto session = store.OpenMaintenanceSession();
  std::vector<store::AuditRecord> records;
  store::ReadAuditTrail(*session, filter,
                        [&](const store::AuditRecord& record) { records.push_back(record); });
  return records;
}

// A change of the trail without its commit: "kind TABLE key fields", the empty parts left out.
std::string Change(const store::AuditRecord& record) {
  std::string text = record.kind;
  for (const std::string* part : {&record.table, &record.key, &record.fields}) {
    if (!part->empty()) {
      text += " " + *part;
    }
  }
  return text;
}

std::vector<std::string> Changes(const std::vector<store::AuditRecord>& records) {
  std::vector<std::string> changes;
  for (const auto& record : records) {
    changes.push_back(Change(record));
  }
  return changes;
}

// Now in UTC as the trail writes times, cut to the millisecond.
std::string UtcNow() {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

TEST_F(StoreTest, ACommitRecordsWhoWhenWhereAndEveryRowAndAccountItChanged) {
  const auto clerk = database_->UniqueAccount("clerk");
  const auto rights = GetRecords(*session_, "dspRights");
  const std::int64_t right = std::stoll(ColumnText(rights, "ID")[0]);
  const std::string right_row = "{\"ID\":" + ColumnText(rights, "ID")[0] +
                                ",\"QVB_ID\":" + ColumnText(rights, "QVB_ID")[0] +
                                ",\"ROLE_ID\":" + ColumnText(rights, "ROLE_ID")[0] + "}";
  const std::string before = UtcNow();

  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "clerk-secret-1"), "");
  ASSERT_EQ(session_->ChangePassword(clerk, "", "clerk-secret-2"), "");
  // A send with every kind of row, one of them refused (its ID is taken): only the rows
  // written are recorded, with their values as the database took them.
  const auto roles = ApplyUpdates(
      *session_, "dspRole",
      std::vector{
          Insert({{"ID", Text("50")}, {"BEZ", Text("Audit \"quoted\"\nnext line")}}),
          Insert({{"ID", Int(1)}, {"BEZ", Text("Refused")}}),
          Modify({{"ID", Int(3)}, {"BEZ", Text("Sales")}}, {{"BEZ", Text("Sales and Marketing")}})},
      -1);
  ASSERT_EQ(roles.refused.size(), 1u);
  // A removed row as the database held it, not as the client claims to have read it.
  ASSERT_THAT(ApplyUpdates(*session_, "dspRights",
                           std::vector{Delete({{"ID", Int(right)}, {"ROLE_ID", Int(999)}})}, 0)
                  .refused,
              IsEmpty());
  ASSERT_THAT(
      ApplyUpdates(
          *session_, "dspUser",
          std::vector{Insert({{"ID", Int(80)}, {"USERNAME", Text(clerk)}, {"Flags", Int(0)}})}, 0)
          .refused,
      IsEmpty());
  session_->Commit("192.0.2.7");
  const std::string between = UtcNow();

  // The user dropped, in a commit of its own from an address nobody gave.
  ASSERT_THAT(
      ApplyUpdates(
          *session_, "dspUser",
          std::vector{Modify(
              {{"ID", Int(80)}, {"USERNAME", Text(clerk)}, {"NAME", Value{}}, {"Flags", Int(0)}},
              {{"USERNAME", Text("Deleted")}, {"Flags", Int(-1)}})},
          0)
          .refused,
      IsEmpty());
  session_->Commit();
  const std::string after = UtcNow();

  const auto trail = Trail(*store_);
  EXPECT_THAT(
      Changes(trail),
      ::testing::ElementsAre(
          "account-created " + clerk, "password-changed " + clerk,
          R"(insert ROLE 50 {"ID":50,"BEZ":"Audit \"quoted\"\nnext line"})",
          R"(modify ROLE 3 {"BEZ":["Sales","Sales and Marketing"]})",
          "delete RIGHTS " + std::to_string(right) + " " + right_row,
          "insert USERS 80 {\"ID\":80,\"USERNAME\":\"" + clerk + "\",\"Flags\":0}",
          // The account goes with the drop, inside the row's work.
          "account-disabled " + clerk,
          "modify USERS 80 {\"USERNAME\":[\"" + clerk + "\",\"Deleted\"],\"Flags\":[0,-1]}"));
  ASSERT_EQ(trail.size(), 8u);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    const bool first = i < 6;
    EXPECT_EQ(trail[i].commit, trail[first ? 0 : 7].commit) << i;
    EXPECT_EQ(trail[i].user, admin_);
    EXPECT_EQ(trail[i].address, first ? "192.0.2.7" : "");
    EXPECT_THAT(trail[i].committed_at,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}Z"));
    EXPECT_GE(trail[i].committed_at, first ? before : between);
    EXPECT_LE(trail[i].committed_at, first ? between : after);
  }
  EXPECT_GT(trail[7].commit, trail[0].commit);

  // No password, clear or hashed, anywhere in the trail's tables.
  auto maintenance = store_->OpenMaintenanceSession();
  for (const char* table : {"TOVRA_AUDIT_COMMIT", "TOVRA_AUDIT_CHANGE"}) {
    for (const auto& row : maintenance->Query(std::string("SELECT * FROM ") + table)) {
      for (const auto& value : row) {
        if (const auto* text = std::get_if<std::string>(&value)) {
          for (const char* secret : {"clerk-secret", "$argon2", "SCRAM-SHA-256"}) {
            EXPECT_THAT(*text, Not(HasSubstr(secret))) << table;
          }
        }
      }
    }
  }
}

TEST_F(StoreTest, WorkThatIsNotCommittedLeavesNothingInTheAuditTrail) {
  const std::vector<std::string> endings = {"rollback", "failed commit", "session closed",
                                            "savepoint rolled back"};
  std::int64_t next_id = 40;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending);
    const auto account = database_->UniqueAccount("pending");
    const auto insert = [&](std::int64_t id, const std::string& name) {
      ASSERT_THAT(ApplyUpdates(*session_, "dspCatalogue",
                               std::vector{Insert({{"ID", Int(id)}, {"NAME", Text(name)}})}, 0)
                      .refused,
                  IsEmpty());
    };
    const auto recorded = [](std::int64_t id, const std::string& name) {
      return "insert QVB " + std::to_string(id) + " {\"ID\":" + std::to_string(id) +
             ",\"NAME\":\"" + name + "\"}";
    };
    std::vector<std::string> expected;
    if (ending == "savepoint rolled back") {
      // What came before the savepoint stays; what came after goes with it.
      insert(30, "Kept");
      expected.push_back(recorded(30, "Kept"));
      session_->Savepoint("before_the_rest");
    }
    ASSERT_EQ(session_->CreateRDBMSUser(account, "pending-password"), "");
    insert(31, "Gone");
    if (ending == "rollback") {
      session_->Rollback();
    } else if (ending == "failed commit") {
      // A membership of a user that never comes: the deferred check refuses the commit.
      ASSERT_THAT(
          ApplyUpdates(
              *session_, "dspRoles",
              std::vector{Insert({{"ID", Int(900)}, {"ORIG_ID", Int(999)}, {"ROLE_ID", Int(1)}})},
              0)
              .refused,
          IsEmpty());
      EXPECT_THROW(session_->Commit("192.0.2.7"), store::StoreError);
    } else if (ending == "session closed") {
      session_.reset();
      session_ = LogIn();
    } else {
      session_->RollbackToSavepoint("before_the_rest");
      session_->ReleaseSavepoint("before_the_rest");
    }
    // The session goes on, and its next commit records only what it made since.
    insert(next_id, "Next");
    expected.push_back(recorded(next_id, "Next"));
    session_->Commit();
    EXPECT_EQ(Changes(Trail(*store_)), expected);
    EXPECT_THAT(ColumnText(GetRecords(*session_, "dspDBA_USER"), "USERNAME"),
                Not(::testing::Contains(account)));
    EXPECT_THAT(ColumnText(GetRecords(*session_, "dspCatalogue"), "NAME"),
                Not(::testing::Contains("Gone")));
    ++next_id;
    // The next ending starts from an empty trail.
    auto maintenance = store_->OpenMaintenanceSession();
    maintenance->Begin();
    maintenance->Execute("DELETE FROM TOVRA_AUDIT_CHANGE");
    maintenance->Commit();
  }
}

TEST_F(StoreTest, TheAuditTrailIsReadBySinceUserAndTableInAnyCombination) {
  const auto second = database_->UniqueAccount("second");
  store_->Initialise(second, "second-password");
  auto other = store_->Login(second, "second-password", store::kAdministratorsRole).session;
  ASSERT_TRUE(other);
  const auto clerk = database_->UniqueAccount("clerk");

  // An early commit of the first administrator...
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "clerk-password"), "");
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(30)}, {"NAME", Text("Early")}})}, 0);
  session_->Commit();
  {
    // ... moved into the past, as if it had been made then.
    auto maintenance = store_->OpenMaintenanceSession();
    maintenance->Begin();
    maintenance->Execute("UPDATE TOVRA_AUDIT_COMMIT SET COMMITTED_AT = '2020-03-01T10:00:00.000Z'");
    maintenance->Commit();
  }
  // ... and a later one of the second.
  ApplyUpdates(
      *other, "dspRole",
      std::vector{Modify({{"ID", Int(3)}, {"BEZ", Text("Sales")}}, {{"BEZ", Text("Sold")}})}, 0);
  ApplyUpdates(*other, "dspRights",
               std::vector{Insert({{"ID", Int(500)}, {"QVB_ID", Int(1)}, {"ROLE_ID", Int(3)}})}, 0);
  other->Commit();

  const std::string created = "account-created " + clerk;
  const std::string early = R"(insert QVB 30 {"ID":30,"NAME":"Early"})";
  const std::string renamed = R"(modify ROLE 3 {"BEZ":["Sales","Sold"]})";
  const std::string right = R"(insert RIGHTS 500 {"ID":500,"QVB_ID":1,"ROLE_ID":3})";
  const struct {
    store::AuditFilter filter;
    std::vector<std::string> changes;
  } cases[] = {
      {{}, {created, early, renamed, right}},
      {{"2020-03-01T10:00:00.000Z", "", ""}, {created, early, renamed, right}},
      {{"2020-03-01T10:00:00.001Z", "", ""}, {renamed, right}},
      {{store::NormaliseAuditTime("2020-03-01 11:00+01:00"), "", ""},
       {created, early, renamed, right}},
      {{"", admin_, ""}, {created, early}},
      {{"", second, ""}, {renamed, right}},
      {{"", "", "qvb"}, {early}},
      {{"", "", "Rights"}, {right}},
      {{"", admin_, "RIGHTS"}, {}},
      {{store::NormaliseAuditTime("2021-01-01"), second, "ROLE"}, {renamed}},
      {{store::NormaliseAuditTime("2021-01-01"), admin_, ""}, {}},
      {{"", "", "ROLE' OR '1' = '1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.since + " / " + c.filter.user + " / " + c.filter.table);
    EXPECT_EQ(Changes(Trail(*store_, c.filter)), c.changes);
  }
}

// A store made before the audit trail gets it on upgrade, and its administrators can write
// to it at once.
TEST_F(StoreTest, AnUpgradedStoreRecordsCommitsFromThenOn) {
  session_.reset();
  {
    auto maintenance = store_->OpenMaintenanceSession();
    maintenance->Begin();
    maintenance->Execute("DROP TABLE TOVRA_AUDIT_CHANGE");
    maintenance->Execute("DROP TABLE TOVRA_AUDIT_COMMIT");
    maintenance->Execute("DELETE FROM TOVRA_SCHEMA WHERE VERSION = 3");
    maintenance->Commit();
    EXPECT_EQ(store::SchemaVersion(*maintenance), 2);
    EXPECT_THROW(Trail(*store_), store::StoreError);
  }
  store_->Upgrade();
  session_ = LogIn();
  ApplyUpdates(*session_, "dspCatalogue",
               std::vector{Insert({{"ID", Int(30)}, {"NAME", Text("After")}})}, 0);
  session_->Commit();
  EXPECT_THAT(Changes(Trail(*store_)),
              ::testing::ElementsAre(R"(insert QVB 30 {"ID":30,"NAME":"After"})"));
}

TEST(StoreSeedTest, SeedFillsAnEmptyDirectoryOnly) {
  auto database = testing::MakeTestDatabase();
  auto store = database->Open(testing::NoThrottle());
  store::SeedSize size;
  size.users = 300;
  size.roles = 40;
  size.databases = 20;
  size.memberships = 900;
  size.rights = 200;
  size.documents = 50;
  store::Seed(*store, size, 7);
  const auto admin = database->UniqueAccount("admin");
  store->Initialise(admin, "password");
  auto session = store->Login(admin, "password", store::kAdministratorsRole).session;
  ASSERT_TRUE(session);
  EXPECT_EQ(GetRecords(*session, "dspUser").rows.size(), 300u);
  EXPECT_EQ(GetRecords(*session, "dspRole").rows.size(), 40u);
  EXPECT_EQ(GetRecords(*session, "dspCatalogue").rows.size(), 20u);
  EXPECT_EQ(GetRecords(*session, "dspRoles").rows.size(), 900u);
  EXPECT_EQ(GetRecords(*session, "dspRights").rows.size(), 200u);
  EXPECT_FALSE(GetRecords(*session, "dspUserRights").rows.empty());
  // Every membership points at a real user and role (the seed commits, so the deferred
  // checks passed), and no user holds one role twice.
  const auto members = GetRecords(*session, "dspRoles");
  std::set<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < members.rows.size(); ++i) {
    pairs.emplace(ColumnText(members, "ORIG_ID")[i], ColumnText(members, "ROLE_ID")[i]);
  }
  EXPECT_EQ(pairs.size(), 900u);
  EXPECT_THROW(store::Seed(*store, size, 7), store::StoreError);
}

}  // namespace
}  // namespace tovra::umserver
