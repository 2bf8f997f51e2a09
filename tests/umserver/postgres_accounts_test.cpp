// On PostgreSQL the accounts are the database server's own: they must work with any
// PostgreSQL client, and the server's grants, not ours, decide what a session may do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "postgres_database.h"
#include "umserver/providers/providers.h"
#include "umserver/store/audit.h"
#include "umserver/store/generators.h"
#include "umserver/store/postgres/postgres_store.h"

namespace tovra::umserver {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The cluster's connection string with another account and password.
std::string ConninfoAs(const std::string& user, const std::string& password) {
  std::string conninfo = testing::SuperuserConninfo();
  // Later settings win in a libpq connection string.
  return conninfo + " user='" + user + "' password='" + password + "'";
}

// PQconnectdb returns a connection object whether or not the login worked, so the status decides
// the answer and PQfinish closes the connection in both cases. No dbname is added, so the database
// is the one the cluster's string names.
bool CanConnect(const std::string& user, const std::string& password) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(ConninfoAs(user, password).c_str()),
                                                  PQfinish);
  return PQstatus(conn.get()) == CONNECTION_OK;
}

// Returns the first column of the first row, or a text starting "connect: " or "error: " with
// libpq's message, so tests can match error words with HasSubstr. A statement that succeeds
// without returning rows also falls into the "error: " branch.
std::string QueryAs(const std::string& conninfo, const std::string& sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return std::string("connect: ") + PQerrorMessage(conn.get());
  }
  PGresult* result = PQexec(conn.get(), sql.c_str());
  std::string answer = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                           ? PQgetvalue(result, 0, 0)
                           : std::string("error: ") + PQresultErrorMessage(result);
  PQclear(result);
  return answer;
}

class PostgresAccountsTest : public ::testing::Test {
 protected:
  // The store is opened without a throttle, so the wrong passwords in these tests cause no delay.
  // Initialise creates the administrator account with a generated password. The ASSERT stops the
  // test at once if the administrators' login gives no session.
  void SetUp() override {
    database_ = testing::MakeTestDatabase();
    store_ = database_->Open(testing::NoThrottle());
    admin_ = database_->UniqueAccount("admin");
    password_ = store::GeneratePassword();
    store_->Initialise(admin_, password_);
    session_ = store_->Login(admin_, password_, store::kAdministratorsRole).session;
    ASSERT_TRUE(session_);
  }

  std::unique_ptr<testing::TestDatabase> database_;
  std::unique_ptr<store::Store> store_;
  std::string admin_;
  std::string password_;
  std::unique_ptr<store::Session> session_;
};

TEST_F(PostgresAccountsTest, SessionRunsAsTheAdministrator) {
  // session_user is the role that logged in, so the store's connection runs under the
  // administrator's own account.
  const auto rows = session_->Query("SELECT session_user::text");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), admin_);
  // The administrators' role is a real role of the cluster, held by the administrator.
  const store::Value role[] = {std::string(store::kAdministratorsRole)};
  // The ? placeholder takes its value from the role array. pg_has_role with MEMBER is true for
  // direct or inherited membership.
  EXPECT_FALSE(session_
                   ->Query("SELECT 1 FROM pg_roles WHERE rolname = ? AND pg_has_role(session_user, "
                           "oid, 'MEMBER')",
                           role)
                   .empty());
}

TEST_F(PostgresAccountsTest, CreatedAccountLogsInWithLibpqAndItsPasswordChanges) {
  const auto clerk = database_->UniqueAccount("clerk");
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "first secret"), "");
  // The account is the session's uncommitted work until it commits.
  EXPECT_FALSE(CanConnect(clerk, "first secret"));
  session_->Commit();
  EXPECT_TRUE(CanConnect(clerk, "first secret"));
  EXPECT_FALSE(CanConnect(clerk, "wrong"));

  // The old password keeps working until Commit, because the change is also held in the open
  // transaction.
  ASSERT_EQ(session_->ChangePassword(clerk, "", "second secret"), "");
  EXPECT_TRUE(CanConnect(clerk, "first secret"));
  session_->Commit();
  EXPECT_FALSE(CanConnect(clerk, "first secret"));
  EXPECT_TRUE(CanConnect(clerk, "second secret"));

  // A plain account is no administrator: the database itself keeps it out of the tables.
  EXPECT_THAT(QueryAs(ConninfoAs(clerk, "second secret") + " dbname=" + store_->DBName(),
                      "SELECT count(*) FROM USERS"),
              HasSubstr("permission denied"));
  EXPECT_EQ(store_->Login(clerk, "second secret", store::kAdministratorsRole).error,
            store::kLoginFailedText);
}

// The administrator's role has rolcreaterole false, yet account work must still succeed through
// the functions below.
TEST_F(PostgresAccountsTest, AdministratorsHoldNoAttributeAndGrantThemselvesNothing) {
  const std::string as_admin = ConninfoAs(admin_, password_) + " dbname=" + store_->DBName();
  EXPECT_EQ(QueryAs(as_admin,
                    "SELECT rolcreaterole::text FROM pg_roles WHERE rolname = "
                    "session_user"),
            "false");
  // What CREATEROLE would have allowed: roles of their own, the cluster's built-in roles.
  EXPECT_THAT(QueryAs(as_admin, "CREATE ROLE tovra_sneaky LOGIN PASSWORD 'x'"),
              HasSubstr("permission denied"));
  // Granting a built-in role needs the admin option on it, which the administrator lacks.
  EXPECT_THAT(QueryAs(as_admin, "GRANT pg_read_server_files TO \"" + admin_ + "\""),
              HasSubstr("must have admin option"));
  // The account functions do their one thing and refuse the rest.
  const struct {
    std::string sql;
    const char* refusal;
  } refused[] = {
      {"SELECT tovra_create_account('pg_sneaky', 'SCRAM-SHA-256$4096:x')", "not allowed"},
      {"SELECT tovra_create_account('a\"b', 'SCRAM-SHA-256$4096:x')", "not allowed"},
      {"SELECT tovra_create_account('plain_one', 'clear text')", "SCRAM-SHA-256 verifier"},
      {"SELECT tovra_set_password('postgres', 'SCRAM-SHA-256$4096:x')", "not the user manager"},
      {"SELECT tovra_set_password(current_user, 'clear text')", "SCRAM-SHA-256 verifier"},
      {"ALTER ROLE postgres PASSWORD 'taken'", "must be superuser"},
  };
  for (const auto& c : refused) {
    EXPECT_THAT(QueryAs(as_admin, c.sql), HasSubstr(c.refusal)) << c.sql;
  }
  // The disable function answers false for the superuser instead of raising, and the superuser can
  // still connect afterwards.
  EXPECT_EQ(QueryAs(as_admin, "SELECT tovra_disable_login('postgres')::text"), "false");
  EXPECT_TRUE(QueryAs(testing::SuperuserConninfo(), "SELECT 1") == "1");
  // Nobody else may call them.
  const auto clerk = database_->UniqueAccount("clerk");
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, "clerk-password"), "");
  session_->Commit();
  // A plain account may not execute the account functions at all.
  EXPECT_THAT(QueryAs(ConninfoAs(clerk, "clerk-password") + " dbname=" + store_->DBName(),
                      "SELECT tovra_create_account('by_clerk', 'SCRAM-SHA-256$4096:x')"),
              HasSubstr("permission denied"));
  // Other roles' passwords change through the function only.
  EXPECT_THAT(QueryAs(as_admin, "ALTER ROLE \"" + clerk + "\" PASSWORD 'direct'"),
              HasSubstr("permission denied"));
}

TEST_F(PostgresAccountsTest, AnUpgradeTakesCreateRoleFromAdministratorsWhoStillHoldIt) {
  // QueryAs needs a row back, so the ALTER ROLE is followed by a SELECT in the same statement
  // string, and 'done' shows that both ran.
  ASSERT_EQ(QueryAs(testing::SuperuserConninfo(),
                    "ALTER ROLE \"" + admin_ + "\" CREATEROLE; SELECT 'done'"),
            "done");
  session_.reset();
  store_->Upgrade();
  EXPECT_EQ(QueryAs(testing::SuperuserConninfo(),
                    "SELECT rolcreaterole::text FROM pg_roles WHERE rolname = '" + admin_ + "'"),
            "false");
  // Account work goes on through the functions.
  session_ = store_->Login(admin_, password_, store::kAdministratorsRole).session;
  ASSERT_TRUE(session_);
  const auto clerk = database_->UniqueAccount("clerk");
  EXPECT_EQ(session_->CreateRDBMSUser(clerk, "clerk-password"), "");
  session_->Commit();
  EXPECT_TRUE(CanConnect(clerk, "clerk-password"));
}

TEST_F(PostgresAccountsTest, PasswordsWithQuotesAreStoredAsGiven) {
  const auto clerk = database_->UniqueAccount("quoted");
  // The password holds both quote kinds, a semicolon, a comment marker and a trailing backslash.
  const std::string password = "it's a \"test\"; DROP TABLE USERS; --\\";
  ASSERT_EQ(session_->CreateRDBMSUser(clerk, password), "");
  session_->Commit();  // account work lasts once committed
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(nullptr, PQfinish);
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  // SHOW port gives the cluster's port as text. PQconnectdbParams takes each value separately, so
  // none of them goes through connection-string quoting.
  const std::string port = QueryAs(testing::SuperuserConninfo(), "SHOW port");
  const char* values[] = {"127.0.0.1",   port.c_str(),     "postgres",
                          clerk.c_str(), password.c_str(), nullptr};
  conn.reset(PQconnectdbParams(keys, values, 0));
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
}

// For each name, creation and both forms of password change must return a non-empty refusal, and
// Login must give no session. After that, USERS can still be read and no role of that name exists.
TEST_F(PostgresAccountsTest, HostileNamesLeaveTheDatabaseAlone) {
  const std::string hostile[] = {"x\"; DROP TABLE USERS; --", "x'; DROP TABLE USERS; --",
                                 "\"; ALTER ROLE postgres PASSWORD 'x'; --"};
  for (const auto& name : hostile) {
    EXPECT_THAT(session_->CreateRDBMSUser(name, "password"), Not(IsEmpty()));
    EXPECT_THAT(session_->ChangePassword(name, "", "password"), Not(IsEmpty()));
    EXPECT_THAT(session_->ChangePassword(name, "old", "password"), Not(IsEmpty()));
    EXPECT_FALSE(store_->Login(name, "password", store::kAdministratorsRole).session);
  }
  EXPECT_NO_THROW(providers::GetRecords(*session_, "dspUser"));
  const store::Value name[] = {std::string("x\"; DROP TABLE USERS; --")};
  EXPECT_TRUE(session_->Query("SELECT 1 FROM pg_roles WHERE rolname = ?", name).empty());
  // The superuser's password is untouched.
  EXPECT_EQ(QueryAs(testing::SuperuserConninfo(), "SELECT 1"), "1");
}

TEST_F(PostgresAccountsTest, ConnectionStringWithoutPasswordCannotBeBorrowed) {
  // A login with an empty password must not fall back on anything the server knows.
  EXPECT_FALSE(store_->Login("postgres", "", store::kAdministratorsRole).session);
  EXPECT_FALSE(store_->Login(admin_, "", store::kAdministratorsRole).session);
}

TEST_F(PostgresAccountsTest, ALostConnectionFailsTheWholeSendAndCommitsNothing) {
  const std::vector<store::ChangeRow> first = {
      {store::ChangeKind::kInsert, {}, {{"ID", std::int64_t{1}}, {"NAME", std::string("One")}}}};
  ASSERT_THAT(providers::ApplyUpdates(*session_, "dspCatalogue", first, -1).refused, IsEmpty());
  // The backend pid identifies the store session's own server connection, so the superuser can end
  // exactly that one.
  const auto pid = std::get<std::int64_t>(session_->Query("SELECT pg_backend_pid()").at(0).at(0));
  // The database server ends the administrator's connection in the middle of the work.
  ASSERT_EQ(QueryAs(testing::SuperuserConninfo(),
                    "SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)"),
            "t");
  const std::vector<store::ChangeRow> more = {
      {store::ChangeKind::kInsert, {}, {{"ID", std::int64_t{2}}, {"NAME", std::string("Two")}}},
      {store::ChangeKind::kInsert, {}, {{"ID", std::int64_t{3}}, {"NAME", std::string("Three")}}}};
  // The two-row Apply raises ConnectionLostError, and so does a later read. Commit also throws. A
  // fresh login finds no rows, so the first, uncommitted insert went with the connection.
  EXPECT_THROW(providers::ApplyUpdates(*session_, "dspCatalogue", more, -1),
               store::ConnectionLostError);
  EXPECT_THROW(providers::GetRecords(*session_, "dspCatalogue"), store::ConnectionLostError);
  EXPECT_THROW(session_->Commit(), store::StoreError);
  session_.reset();
  auto fresh = store_->Login(admin_, password_, store::kAdministratorsRole).session;
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(providers::GetRecords(*fresh, "dspCatalogue").rows.empty());
}

TEST_F(PostgresAccountsTest, CommitOfASpoiledTransactionFailsAndSavesNothing) {
  const std::vector<store::ChangeRow> rows = {
      {store::ChangeKind::kInsert, {}, {{"ID", std::int64_t{1}}, {"NAME", std::string("One")}}}};
  ASSERT_THAT(providers::ApplyUpdates(*session_, "dspCatalogue", rows, 0).refused, IsEmpty());
  // A failure outside any savepoint spoils the whole transaction on PostgreSQL.
  EXPECT_THROW(session_->Query("SELECT 1 / 0"), store::StoreError);
  try {
    session_->Commit();
    ADD_FAILURE() << "a spoiled transaction committed";
  } catch (const store::StoreError& error) {
    EXPECT_THAT(error.what(), HasSubstr("an earlier statement in it failed"));
  }
  EXPECT_FALSE(session_->InTransaction());
  EXPECT_TRUE(providers::GetRecords(*session_, "dspCatalogue").rows.empty());
}

// The database itself keeps the trail honest: administrators add to it (the server does so
// in their sessions) but cannot change or remove it, nor say who committed or when, even
// with their own database tools.
TEST_F(PostgresAccountsTest, AdministratorsAddToTheAuditTrailButCannotRewriteOrForgeIt) {
  const std::vector<store::ChangeRow> rows = {
      {store::ChangeKind::kInsert, {}, {{"ID", std::int64_t{1}}, {"NAME", std::string("One")}}}};
  ASSERT_THAT(providers::ApplyUpdates(*session_, "dspCatalogue", rows, 0).refused, IsEmpty());
  // The address given to Commit is the one recorded in that commit's row.
  session_->Commit("192.0.2.7");

  const std::string as_admin = ConninfoAs(admin_, password_) + " dbname=" + store_->DBName();
  // Each statement runs as the administrator outside the store and must be refused. That covers
  // changing or deleting trail rows, truncating, inserting with USERNAME or COMMITTED_AT named,
  // and even reading USERNAME.
  for (const char* sql : {
           "UPDATE TOVRA_AUDIT_COMMIT SET USERNAME = 'someone_else'",
           "UPDATE TOVRA_AUDIT_CHANGE SET FIELDS = '{}'",
           "DELETE FROM TOVRA_AUDIT_CHANGE",
           "DELETE FROM TOVRA_AUDIT_COMMIT",
           "TRUNCATE TOVRA_AUDIT_CHANGE",
           "INSERT INTO TOVRA_AUDIT_COMMIT (USERNAME, ADDRESS) VALUES ('someone_else', 'x')"
           " RETURNING ID",
           "INSERT INTO TOVRA_AUDIT_COMMIT (COMMITTED_AT, ADDRESS) VALUES ('2000-01-01', 'x')"
           " RETURNING ID",
           "SELECT USERNAME FROM TOVRA_AUDIT_COMMIT",
       }) {
    EXPECT_THAT(QueryAs(as_admin, sql), HasSubstr("permission denied")) << sql;
  }
  // What an administrator adds directly carries their own name.
  EXPECT_THAT(QueryAs(as_admin,
                      "INSERT INTO TOVRA_AUDIT_COMMIT (ADDRESS) VALUES ('direct')"
                      " RETURNING ID"),
              ::testing::MatchesRegex("[0-9]+"));
  // Only the maintenance session reads USERNAME here. It finds the store's commit with its address
  // and the direct insert, and both carry the administrator's name.
  auto maintenance = store_->OpenMaintenanceSession();
  const auto commits =
      maintenance->Query("SELECT USERNAME, ADDRESS FROM TOVRA_AUDIT_COMMIT ORDER BY ID");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0], (store::Row{admin_, std::string("192.0.2.7")}));
  EXPECT_EQ(commits[1], (store::Row{admin_, std::string("direct")}));
  std::vector<std::string> changes;
  // With empty filters the callback runs once per change. The only change is the catalogue insert,
  // recorded under table QVB; the direct commit row has no change.
  store::ReadAuditTrail(*maintenance, {}, [&](const store::AuditRecord& record) {
    changes.push_back(record.kind + " " + record.table + " " + record.fields);
  });
  EXPECT_THAT(changes, ::testing::ElementsAre(R"(insert QVB {"ID":1,"NAME":"One"})"));
}

TEST_F(PostgresAccountsTest, DescribesTheServer) {
  // The server must report major version 15, listen on the loopback address, and give a database
  // name carrying the test prefix.
  EXPECT_THAT(store_->DBType(), ::testing::StartsWith("PostgreSQL 15."));
  EXPECT_THAT(store_->DBServer(), ::testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_THAT(store_->DBName(), ::testing::StartsWith("tovra_test_"));
}

}  // namespace
}  // namespace tovra::umserver
