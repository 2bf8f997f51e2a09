// tovra-umserver on PostgreSQL: the throw-away cluster of the test run, a database of its
// own per test, the real program and the real service client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "remoting/errors.h"
#include "server_process.h"
#include "service_fixture.h"

namespace tovra::umserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Connection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

// Reads the first line of the conninfo file in the folder named by TOVRA_PG_CLUSTER, and throws if
// the variable is unset.
std::string SuperuserConninfo() {
  const char* folder = std::getenv("TOVRA_PG_CLUSTER");
  if (folder == nullptr) {
    throw std::runtime_error("TOVRA_PG_CLUSTER is not set");
  }
  std::ifstream file(std::string(folder) + "/conninfo");
  std::string conninfo;
  std::getline(file, conninfo);
  return conninfo;
}

// Eight characters drawn from lower-case letters and digits, each by random_device modulo 36.
// Names built from it can go into CREATE DATABASE and DROP DATABASE without quoting.
std::string Suffix() {
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 8; ++i) {
    suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
  }
  return suffix;
}

Connection Connect(const std::string& conninfo) {
  return Connection(PQconnectdb(conninfo.c_str()), PQfinish);
}

// Runs a statement only for its effect; the result is freed without being read.
void Exec(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  PQclear(result);
}

// libpq connection strings quote values with single quotes.
std::string Quoted(const std::string& value) {
  // Puts a backslash before each quote and backslash, then wraps the whole value in single quotes:
  // it's becomes 'it\'s'.
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "'";
}

// The value of `key` in a libpq connection string of plain key=value pairs.
std::string SettingOf(const std::string& conninfo, const std::string& key) {
  // The leading space lets a key at the very start match like the others, and it shifts the found
  // index onto the key's first character in the unpadded string. In "host=h port=5", looking up
  // port gives at 7 and from 12, which is "5". The value runs to the next space, or to the end
  // when find gives npos.
  const auto at = (" " + conninfo).find(" " + key + "=");
  if (at == std::string::npos) {
    return {};
  }
  const auto from = at + key.size() + 1;
  return conninfo.substr(from, conninfo.find(' ', from) - from);
}

// psql, the database's own client, logging in as `user`: what a TOVRA user's tools do.
bool PsqlCanLogIn(const std::string& user, const std::string& password) {
  const std::string conninfo = SuperuserConninfo();
  // Host and port come from the superuser's string, and the password goes through PGPASSWORD.
  // Output is discarded, so only the exit status, 0 after a successful SELECT, decides the answer.
  const std::string command =
      "PGPASSWORD='" + password + "' psql 'host=" + SettingOf(conninfo, "host") +
      " port=" + SettingOf(conninfo, "port") + " user=" + user +
      " dbname=postgres connect_timeout=10' -tAc 'SELECT 1' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool CanConnectAs(const std::string& user, const std::string& password) {
  // The superuser's host and port, with another account.
  const std::string conninfo = SuperuserConninfo() + " user=" + Quoted(user) +
                               " password=" + Quoted(password) + " connect_timeout=10";
  auto conn = Connect(conninfo);
  return PQstatus(conn.get()) == CONNECTION_OK;
}

class PostgresServiceTest : public ::testing::Test {
 protected:
  // Each test gets its own database, with a random name, in the shared cluster. store_ is the
  // connection string the program is started with. The directory is initialised and filled before
  // any server runs.
  void SetUp() override {
    auto admin = Connect(SuperuserConninfo());
    ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
    Exec(admin.get(), "CREATE DATABASE " + database_);
    store_ = SuperuserConninfo() + " dbname=" + database_;
    InitStore(store_, admin_, kAdminPassword, dir_);
    FillDirectory(store_);
  }

  // The server stops first, so it no longer holds the database. WITH (FORCE) ends any connections
  // left over. Roles belong to the whole cluster and are dropped one by one, with IF EXISTS for
  // roles a test never created.
  void TearDown() override {
    server_.reset();
    auto admin = Connect(SuperuserConninfo());
    Exec(admin.get(), "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    for (const auto& role : {admin_, account_, second_account_}) {
      Exec(admin.get(), "DROP ROLE IF EXISTS \"" + role + "\"");
    }
  }

  TempDir dir_;
  const std::string database_ = "tovra_sv_" + Suffix();
  const std::string admin_ = "umadmin_" + Suffix();
  const std::string account_ = "umuser_" + Suffix();
  const std::string second_account_ = "umuser_" + Suffix();
  std::string store_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(PostgresServiceTest, ServesTheDirectoryAndMakesRealAccounts) {
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"--store", store_, "--login-delay", kLoginDelaySeconds},
      dir_.Path() / "server.log");
  Client client(*server_, Transport::kTcp);
  // A wrong password over TCP must fail with a message. It also holds the name back, which is why
  // the HTTP login goes through LogInAfterHoldBack.
  EXPECT_THAT(client.server->login(admin_, "wrong", kAdminRole), Not(IsEmpty()));
  Client right(*server_, Transport::kHttp);
  // A wrong attempt holds the name back for a moment.
  ASSERT_EQ(LogInAfterHoldBack(right, *server_, admin_, kAdminPassword), "");
  auto& service = *right.server;
  EXPECT_THAT(service.DBType(), HasSubstr("PostgreSQL 15"));
  EXPECT_EQ(service.DBName(), database_);
  // The filled directory holds three users and three rights rows, and account work must leave the
  // user count unchanged.
  EXPECT_EQ(right.Records("dspUser").rows.size(), 3u);
  EXPECT_EQ(right.Records("dspUserRights").rows.size(), 3u);

  EXPECT_EQ(service.CreateRDBMSUser(account_, "first-pw"), "");
  // A second creation of the same name and a name carrying SQL text are both refused before the
  // commit.
  EXPECT_THAT(service.CreateRDBMSUser(account_, "again"), Not(IsEmpty()));
  EXPECT_THAT(service.CreateRDBMSUser("x\"; DROP TABLE USERS; --", "pw"), Not(IsEmpty()));
  service.commit();
  EXPECT_TRUE(CanConnectAs(account_, "first-pw"));

  EXPECT_EQ(service.ChangePassword(account_, "", "second-pw"), "");
  service.commit();
  EXPECT_TRUE(CanConnectAs(account_, "second-pw"));
  EXPECT_FALSE(CanConnectAs(account_, "first-pw"));
  EXPECT_EQ(right.Records("dspUser").rows.size(), 3u);

  // SIGTERM must end the program with status 0, and its log must contain none of the three
  // passwords.
  EXPECT_EQ(server_->Stop(SIGTERM), 0);
  const std::string log = server_->Log();
  for (const char* secret : {"first-pw", "second-pw", kAdminPassword}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

TEST_F(PostgresServiceTest, ADroppedUsersAccountStopsWorkingAndTheRowServesANewUser) {
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"--store", store_, "--login-delay", kLoginDelaySeconds},
      dir_.Path() / "server.log");
  Client client(*server_, Transport::kTcp);
  ASSERT_EQ(client.server->login(admin_, kAdminPassword, kAdminRole), "");
  const auto users = client.Records("dspUser").fields;
  const auto I = [](std::int64_t n) { return dataset::Value{n}; };
  const auto S = [](const std::string& text) { return dataset::Value{text}; };
  const dataset::Value null;

  // A user with an account, as an Apply sends them: the account first, then the row.
  ASSERT_EQ(client.server->CreateRDBMSUser(account_, "first-pw"), "");
  // The inserted row is ID 50, the account name, a display name, an empty column and flags 0, in
  // the dataset's field order.
  ASSERT_EQ(
      client
          .Apply("dspUser",
                 DeltaBuilder(users).Insert({I(50), S(account_), S("Leaving"), null, I(0)}).Get())
          .error_count,
      0);
  client.server->commit();
  ASSERT_TRUE(PsqlCanLogIn(account_, "first-pw"));

  // Another live user of the same name in other letters is refused, with the reason.
  std::string upper = account_;
  // The upper-case copy differs from account_ only in letter case.
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const auto clash = client.Apply(
      "dspUser", DeltaBuilder(users).Insert({I(51), S(upper), null, null, I(0)}).Get());
  ASSERT_EQ(clash.answer.refused.size(), 1u);
  EXPECT_THAT(clash.answer.refused[0].reason, HasSubstr("is taken by another user"));
  client.server->rollback();

  // Dropped as the client drops a user; the account works until the drop is committed.
  const std::vector<dataset::Value> as_read = {I(50), S(account_), S("Leaving"), null, I(0)};
  // Dropping sets column 1 to "Deleted" and flags to -1. The account works until that commit and
  // stops working after it.
  ASSERT_EQ(client
                .Apply("dspUser",
                       DeltaBuilder(users).Modify(as_read, {{1, S("Deleted")}, {4, I(-1)}}).Get())
                .error_count,
            0);
  EXPECT_TRUE(PsqlCanLogIn(account_, "first-pw"));
  client.server->commit();
  EXPECT_FALSE(PsqlCanLogIn(account_, "first-pw"));

  // The row taken again for a new user: the new name gets an account of its own.
  const std::vector<dataset::Value> dropped = {I(50), S("Deleted"), S("Leaving"), null, I(-1)};
  ASSERT_EQ(client.server->CreateRDBMSUser(second_account_, "second-pw"), "");
  // Reusing the row for a new name needs that name's own account. The old account stays unable to
  // log in.
  ASSERT_EQ(
      client
          .Apply("dspUser",
                 DeltaBuilder(users)
                     .Modify(dropped, {{1, S(second_account_)}, {2, S("Arriving")}, {4, I(0)}})
                     .Get())
          .error_count,
      0);
  client.server->commit();
  EXPECT_TRUE(PsqlCanLogIn(second_account_, "second-pw"));
  EXPECT_FALSE(PsqlCanLogIn(account_, "first-pw"));
}

TEST_F(PostgresServiceTest, RollbackUndoesRowsAccountsAndPasswordsAndCommitKeepsThem) {
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"--store", store_, "--login-delay", kLoginDelaySeconds},
      dir_.Path() / "server.log");
  Client client(*server_, Transport::kTcp);
  Client other(*server_, Transport::kHttp);
  ASSERT_EQ(client.server->login(admin_, kAdminPassword, kAdminRole), "");
  ASSERT_EQ(other.server->login(admin_, kAdminPassword, kAdminRole), "");
  // Nothing sent yet: nothing to take back, and no error.
  EXPECT_NO_THROW(client.server->rollback());
  const auto role = client.Records("dspRole").fields;
  const auto new_role = [&](const char* name) {
    return DeltaBuilder(role)
        .Insert(
            {dataset::Value{std::int64_t{30}}, dataset::Value{std::string(name)}, dataset::Value{}})
        .Get();
  };

  ASSERT_EQ(client.Apply("dspRole", new_role("Pending")).error_count, 0);
  ASSERT_EQ(client.server->CreateRDBMSUser(account_, "first-pw"), "");
  // The other session still sees two roles while role 30 is pending, and the new account cannot
  // log in yet.
  EXPECT_EQ(other.Records("dspRole").rows.size(), 2u);
  EXPECT_FALSE(CanConnectAs(account_, "first-pw"));  // not committed yet
  client.server->rollback();
  EXPECT_EQ(client.Records("dspRole").rows.size(), 2u);
  EXPECT_FALSE(CanConnectAs(account_, "first-pw"));
  // A commit after it finds nothing of the rolled-back work.
  client.server->commit();
  EXPECT_EQ(other.Records("dspRole").rows.size(), 2u);
  EXPECT_FALSE(CanConnectAs(account_, "first-pw"));

  // The same work sent again meets nothing of the first try, and commit keeps all of it.
  ASSERT_EQ(client.server->CreateRDBMSUser(account_, "first-pw"), "");
  // Role ID 30 can be inserted again because the first try left nothing behind, and the commit
  // makes three roles.
  ASSERT_EQ(client.Apply("dspRole", new_role("Kept")).error_count, 0);
  client.server->commit();
  EXPECT_TRUE(CanConnectAs(account_, "first-pw"));
  EXPECT_EQ(other.Records("dspRole").rows.size(), 3u);

  ASSERT_EQ(client.server->ChangePassword(account_, "", "second-pw"), "");
  // The rolled-back change leaves the first password in force.
  client.server->rollback();
  EXPECT_TRUE(CanConnectAs(account_, "first-pw"));
  EXPECT_FALSE(CanConnectAs(account_, "second-pw"));
  // And the session still works after all of it.
  ASSERT_EQ(client.server->ChangePassword(account_, "", "third-pw"), "");
  client.server->commit();
  EXPECT_TRUE(CanConnectAs(account_, "third-pw"));
}

TEST_F(PostgresServiceTest, CommitsAreAuditedAndTheAuditCommandPrintsThem) {
  server_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"--store", store_, "--login-delay", kLoginDelaySeconds},
      dir_.Path() / "server.log");
  Client client(*server_, Transport::kHttp);
  ASSERT_EQ(client.server->login(admin_, kAdminPassword, kAdminRole), "");
  const auto users = client.Records("dspUser").fields;
  const auto roles = client.Records("dspRoles").fields;
  const auto I = [](std::int64_t n) { return dataset::Value{n}; };
  const auto S = [](const std::string& text) { return dataset::Value{text}; };

  ASSERT_EQ(client.server->CreateRDBMSUser(account_, "first-secret"), "");
  ASSERT_EQ(client
                .Apply("dspUser",
                       DeltaBuilder(users).Insert({I(50), S(account_), S("New"), {}, I(0)}).Get())
                .error_count,
            0);
  client.server->commit();
  // A commit the database refuses leaves no trace in the trail either.
  ASSERT_EQ(client.server->ChangePassword(account_, "", "second-secret"), "");
  // The database refuses this insert at commit, so commit raises ServerFault. The password change
  // in the same transaction is lost along with it.
  ASSERT_EQ(
      client.Apply("dspRoles", DeltaBuilder(roles).Insert({I(9), I(999), I(1)}).Get()).error_count,
      0);
  EXPECT_THROW(client.server->commit(), remoting::ServerFault);

  // Runs the program's audit command with the given filters. It must exit with 0, and its output
  // must never contain the word secret, which both passwords share.
  const auto audit = [&](std::vector<std::string> filters) {
    std::vector<std::string> args = {"--store", store_, "audit"};
    args.insert(args.end(), filters.begin(), filters.end());
    const auto run = RunProgramForOutput(args, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("secret")));
    return run.out;
  };
  // Each printed line starts with a time and a commit number that vary, so only the line endings
  // are compared.
  const std::string prefix = " by " + admin_ + " from 127.0.0.1: ";
  const std::string created = prefix + "account-created " + account_ + "\n";
  const std::string inserted = prefix + "insert USERS 50 {\"ID\":50,\"USERNAME\":\"" + account_ +
                               "\",\"NAME\":\"New\",\"Flags\":0}\n";
  const std::string all = audit({});
  // The account creation is printed first and the row insert second, and there are exactly two
  // lines; the refused commit added none.
  const auto first_end = all.find('\n') + 1;
  EXPECT_THAT(all.substr(0, first_end), ::testing::EndsWith(created));
  EXPECT_THAT(all.substr(first_end), ::testing::EndsWith(inserted));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  // A lower-case table name and a date-only --since still select the insert line. Filtering on
  // another user prints nothing.
  EXPECT_THAT(audit({"--user", admin_, "--table", "users", "--since", "2000-01-01"}),
              ::testing::EndsWith(inserted));
  EXPECT_EQ(audit({"--user", "postgres"}), "");
}

}  // namespace
}  // namespace tovra::umserver::testing
