/*
 * Fills a store with rows. CreateDemo writes a fixed demo organisation from the tables below, and
 * Seed writes a generated directory of a chosen size from a seeded generator. Both open a
 * maintenance session and check inside one transaction that USERS is still empty. They then write
 * databases (QVB), roles with their privilege levels and rights, users with their memberships
 * (ROLES), and documents, each table through a BulkInsert that batches rows into multi-row
 * INSERTs. An exception rolls the transaction back and is rethrown; GeneratePassword supplies the
 * demo administrator's password.
 */
#include "umserver/store/generators.h"

#include <botan/system_rng.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <random>
#include <vector>

#include "contract/um_service.h"
#include "umserver/store/schema.h"

namespace tovra::umserver::store {

namespace {

// Collects rows for one table and writes them as multi-row INSERTs with bound values:
// a few hundred rows per statement keeps both back ends fast without long statements.
class BulkInsert {
 public:
  // The table and column names go into the SQL text as given; only the row values are bound. The
  // session is held by reference and must outlive the builder.
  BulkInsert(Session& session, std::string table, std::vector<std::string> columns)
      : session_(session), table_(std::move(table)), columns_(std::move(columns)) {}
  // The destructor does not flush, so every use below ends with an explicit Flush to write its
  // last partial batch.
  ~BulkInsert() = default;

  // A row must hold exactly one value per column, in column order, because values are appended
  // flat and Flush matches them to placeholders by position. The 500th row triggers a write, so
  // pending_ never holds more than 500 rows.
  void Add(std::vector<Value> row) {
    for (auto& value : row) {
      pending_.push_back(std::move(value));
    }
    if (++rows_ == kRowsPerStatement) {
      Flush();
    }
  }

  void Flush() {
    if (rows_ == 0) {
      return;
    }
    // Builds one placeholder tuple and repeats it once per pending row: for columns A and B and
    // three rows the text is INSERT INTO T (A, B) VALUES (?, ?), (?, ?), (?, ?), with six bound
    // values.
    std::string tuple = "(";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      tuple += i == 0 ? "?" : ", ?";
    }
    tuple += ")";
    std::string sql = "INSERT INTO " + table_ + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      sql += (i == 0 ? "" : ", ") + columns_[i];
    }
    sql += ") VALUES ";
    for (std::size_t i = 0; i < rows_; ++i) {
      sql += (i == 0 ? "" : ", ") + tuple;
    }
    session_.Execute(sql, pending_);
    pending_.clear();
    rows_ = 0;
  }

 private:
  // For USERS, the widest table here with five columns, a full batch binds 2,500 values in one
  // statement.
  static constexpr std::size_t kRowsPerStatement = 500;
  Session& session_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<Value> pending_;
  std::size_t rows_ = 0;
};

// SchemaVersion is tested first, so USERS is only queried on a store whose schema exists; on a
// fresh store the && stops there.
bool HasUsers(Session& session) {
  return SchemaVersion(session) > 0 && !session.Query("SELECT 1 FROM USERS LIMIT 1").empty();
}

// The demo organisation: a mid-sized engineering firm, big enough that every page of the
// client has something to show. Privilege levels: 1 deny, 2 read-only, 3 read/write,
// 4 read/write/structure.

struct DemoDatabase {
  int id;
  const char* name;
  const char* comment;
  const char* filter_sql;  // nullptr: no filter
};

// These IDs are written as given and are what DemoRole::databases refers to; a nullptr filter_sql
// becomes NULL through TextOrNull.
constexpr DemoDatabase kDemoDatabases[] = {
    {1, "Contracts", "Customer and supplier contracts", nullptr},
    {2, "Invoices", "Incoming and outgoing invoices", "DOCTYPE IN ('INVOICE', 'CREDIT')"},
    {3, "Personnel Files", "Staff records, confidential", nullptr},
    {4, "Projects", "Project plans, minutes and reports", nullptr},
    {5, "Archive", "Closed matters, kept for ten years", "YEAR < 2020"},
    {6, "Correspondence", "Letters and e-mail to customers and authorities", nullptr},
    {7, "Quality Management", "Procedures, audit reports and ISO 9001 certificates", nullptr},
    {8, "Technical Drawings", "Product drawings and parts lists", nullptr},
};

struct DemoRole {
  int id;
  const char* name;
  const char* comment;
  std::vector<int> levels;
  std::vector<int> databases;  // RIGHTS: the databases the role reaches
};

// Built once on first call, as a function-local static because the vectors cannot be constexpr.
// Each level becomes one PRIVILEGS row and each database one RIGHTS row for the role.
const std::vector<DemoRole>& DemoRoles() {
  static const std::vector<DemoRole> roles = {
      {1, "Management", "Board and department heads", {3}, {1, 2, 3, 5, 6, 7}},
      {2, "Accounting", "Bookkeeping and payments", {3}, {1, 2}},
      {3, "Sales", "Sales office and field sales", {3}, {1, 4, 6}},
      {4, "Human Resources", "Personnel department", {3}, {3, 6}},
      {5, "IT Operations", "Keeps the document system running", {4}, {4, 5, 8}},
      {6, "Auditors", "Internal and external audit", {2}, {1, 2, 5, 7}},
      {7, "Engineering", "Design and product development", {3, 4}, {4, 7, 8}},
      {8, "Quality Assurance", "Inspection, test reports and certificates", {2, 3}, {7, 8}},
      {9, "Trainees", "Apprentices and interns: reading only", {2}, {4, 6, 8}},
      // Marks the databases external staff must not open, whatever else they may.
      {10, "Contractors", "External staff: no access to internal records", {1}, {1, 2, 3}},
  };
  return roles;
}

struct DemoUser {
  int id;
  const char* username;  // kDroppedUserName for a dropped user
  const char* name;
  const char* comment;  // "": none
  std::vector<int> roles;
};

// User IDs 1 to 42 are written as given; roles lists the ROLE ids of the user's memberships. An
// entry whose username is kDroppedUserName is written with kDroppedUserFlags.
const std::vector<DemoUser>& DemoUsers() {
  constexpr const char* kDropped = contract::kDroppedUserName.data();
  static const std::vector<DemoUser> users = {
      {1, "hmeier", "Hanna Meier", "Managing director", {1}},
      {2, "tkrause", "Tobias Krause", "Head of accounting", {1, 2}},
      {3, "lweber", "Lena Weber", "", {2}},
      {4, "jfischer", "Jonas Fischer", "Key accounts", {3}},
      {5, "mschulz", "Mia Schulz", "", {3}},
      {6, "pbecker", "Paul Becker", "Payroll", {4}},
      {7, "shoffmann", "Sophie Hoffmann", "System administrator", {5}},
      {8, kDropped, "Felix Wagner", "Left the company in March 2024", {3}},
      {9, "akoch", "Anna Koch", "External auditor", {6}},
      {10, "dschmidt", "David Schmidt", "Working student", {3, 5}},
      {11, "kschneider", "Katrin Schneider", "Head of human resources", {1, 4}},
      {12, "mrichter", "Markus Richter", "Head of engineering", {1, 7}},
      {13, "jschaefer", "Jörg Schäfer", "Design engineer", {7}},
      {14, "ademir", "Aylin Demir", "Design engineer", {7}},
      {15, "nbauer", "Nina Bauer", "Quality manager", {8, 6}},
      {16, "mrossi", "Marco Rossi", "Export sales, Italy", {3}},
      {17, "onowak", "Olga Nowak", "Accounts payable", {2}},
      {18, "fklein", "Florian Klein", "", {3}},
      {19, "swolf", "Sabine Wolf", "Recruiting", {4}},
      {20, "cneumann", "Christian Neumann", "Network and backups", {5}},
      {21, "jschwarz", "Julia Schwarz", "Accounts receivable", {2}},
      {22, "tzimmermann", "Thomas Zimmermann", "Test engineer", {7, 8}},
      {23, "lbraun", "Laura Braun", "Apprentice, industrial clerk", {9}},
      {24, "bkrueger", "Benjamin Krüger", "Apprentice, IT specialist", {9}},
      {25, "ehartmann", "Elena Hartmann", "Assistant to the board", {1}},
      {26, "dlange", "Daniel Lange", "Field sales, north", {3}},
      {27, "cwerner", "Claudia Werner", "", {8}},
      {28, "ssmith", "Sarah Smith", "External consultant, ERP migration", {10, 5}},
      {29, "pjanssen", "Pieter Janssen", "Freelance designer", {10, 7}},
      {30, "eyilmaz", "Emre Yilmaz", "Temporary staff, warehouse", {10}},
      {31, "ukoenig", "Ute König", "Payroll", {4}},
      {32, "mlehmann", "Martin Lehmann", "Process engineer", {7}},
      {33, "akaiser", "Alexander Kaiser", "", {3}},
      {34, "hfuchs", "Heike Fuchs", "Internal audit", {6}},
      {35, kDropped, "Stefan Peters", "Moved to the subsidiary in Graz", {7}},
      {36, "vscholz", "Vanessa Scholz", "Marketing", {3}},
      {37, "rmoeller", "Ralf Möller", "Facility management; roles still to come", {}},
      {38, "gvogel", "Gabriele Vogel", "Quality inspector", {8}},
      {39, kDropped, "Kerstin Ludwig", "Contract ended in 2023", {2}},
      {40, "mschulz2", "Michael Schulz", "Sales assistant", {3}},
      {41, "iweiss", "Ines Weiß", "Apprentice, technical drafter", {9}},
      {42, "rkeller", "Robert Keller", "Head of IT", {1, 5}},
  };
  return users;
}

// owner is a DemoUser id; created is text written unchanged into CREATED.
struct DemoDocument {
  int id;
  const char* title;
  int owner;
  const char* created;
};

// Owners include the dropped Felix Wagner (8): records keep his row, so the server refuses
// to remove it.
constexpr DemoDocument kDemoDocuments[] = {
    {1, "Framework agreement Nordlicht GmbH", 1, "2024-03-14"},
    {2, "Annual accounts 2024", 2, "2025-02-28"},
    {3, "Quotation 2025-117", 4, "2025-06-02"},
    {4, "Backup concept", 7, "2025-01-20"},
    {5, "Quotation 2023-044", 8, "2023-04-11"},
    {6, "Visit report Hansen Maschinenbau AG", 8, "2023-09-27"},
    {7, "Drawing set conveyor CB-12, revision C", 13, "2025-04-17"},
    {8, "Test report gearbox housing GH-40", 22, "2025-05-08"},
    {9, "Employment contract template 2025", 11, "2024-12-02"},
};

// Maps both nullptr and the empty string to NULL, so a comment given as "" and an absent filter
// are stored alike.
Value TextOrNull(const char* text) {
  return text == nullptr || *text == '\0' ? Value{} : Value(std::string(text));
}

}  // namespace

// Draws one byte at a time and keeps it only below 256 minus 256 mod the alphabet size. The
// alphabet has 57 characters, so bytes 0 to 227 are kept, each character is reached by exactly
// four byte values, and bytes 228 to 255 are drawn again. A length of zero returns an empty
// string.
std::string GeneratePassword(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  password.reserve(length);
  auto& rng = Botan::system_rng();
  while (password.size() < length) {
    std::uint8_t byte = 0;
    rng.randomize(&byte, 1);
    // Rejection keeps every character equally likely.
    if (byte < 256 - 256 % kAlphabet.size()) {
      password += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return password;
}

// The first check runs in its own scope so its session is closed before Initialise. When users
// already exist, no password is generated and Initialise is not called.
std::optional<DemoAccount> CreateDemo(Store& store, std::string_view admin_user) {
  {
    auto session = store.OpenMaintenanceSession();
    if (HasUsers(*session)) {
      return std::nullopt;
    }
  }
  // Initialise receives admin_user and the generated password, so the returned account is the one
  // it created.
  DemoAccount account{std::string(admin_user), GeneratePassword()};
  store.Initialise(account.user, account.password);

  auto session = store.OpenMaintenanceSession();
  // The emptiness test is repeated inside the transaction because another process may have filled
  // USERS between the first check and Begin; then the transaction is rolled back and nothing is
  // written.
  session->Begin();
  try {
    if (HasUsers(*session)) {  // someone else was quicker
      session->Rollback();
      return std::nullopt;
    }
    BulkInsert databases(*session, "QVB", {"ID", "NAME", "COMMENT_", "FILTER_SQL"});
    for (const auto& database : kDemoDatabases) {
      databases.Add({std::int64_t{database.id}, database.name, database.comment,
                     TextOrNull(database.filter_sql)});
    }
    databases.Flush();

    BulkInsert roles(*session, "ROLE", {"ID", "BEZ", "COMMENT_"});
    BulkInsert privileges(*session, "PRIVILEGS", {"ID", "ROLE_ID", "PRIVILEG_ID"});
    BulkInsert rights(*session, "RIGHTS", {"ID", "QVB_ID", "ROLE_ID"});
    // Privilege and right IDs run on across all roles. Roles 1 to 6 each get one level, so role
    // 7's two levels take IDs 7 and 8, giving 12 PRIVILEGS rows in all.
    int privilege_id = 0;
    int right_id = 0;
    for (const auto& role : DemoRoles()) {
      roles.Add({std::int64_t{role.id}, role.name, role.comment});
      for (const int level : role.levels) {
        privileges.Add({std::int64_t{++privilege_id}, std::int64_t{role.id}, std::int64_t{level}});
      }
      for (const int database : role.databases) {
        rights.Add({std::int64_t{++right_id}, std::int64_t{database}, std::int64_t{role.id}});
      }
    }
    // ROLE is flushed before PRIVILEGS and RIGHTS, and QVB before RIGHTS, so rows naming a role or
    // database are written after it.
    roles.Flush();
    privileges.Flush();
    rights.Flush();

    BulkInsert user_rows(*session, "USERS", {"ID", "USERNAME", "NAME", "COMMENT_", "Flags"});
    BulkInsert memberships(*session, "ROLES", {"ID", "ORIG_ID", "ROLE_ID"});
    int membership_id = 0;
    for (const auto& user : DemoUsers()) {
      // Compares the text, not the pointer, because one side is a string_view. Dropped users get
      // kDroppedUserFlags, the rest 0.
      const bool dropped = user.username == contract::kDroppedUserName;
      user_rows.Add({std::int64_t{user.id}, user.username, user.name, TextOrNull(user.comment),
                     std::int64_t{dropped ? contract::kDroppedUserFlags : 0}});
      for (const int role : user.roles) {
        memberships.Add({std::int64_t{++membership_id}, std::int64_t{user.id}, std::int64_t{role}});
      }
    }
    user_rows.Flush();
    memberships.Flush();

    // Documents go in after USERS, so every OWNER_ID, including dropped user 8, refers to a row
    // already written.
    BulkInsert documents(*session, "DOCUMENTS", {"ID", "TITLE", "OWNER_ID", "CREATED"});
    for (const auto& document : kDemoDocuments) {
      documents.Add({std::int64_t{document.id}, document.title, std::int64_t{document.owner},
                     document.created});
    }
    documents.Flush();
    session->Commit();
  } catch (...) {
    session->Rollback();
    throw;
  }
  spdlog::info("demo directory created");
  return account;
}

// Counts are checked before any session opens. At least one user, role and database are needed
// because they serve as divisors below; the other counts may be zero.
void Seed(Store& store, const SeedSize& size, std::uint32_t random_seed) {
  if (size.users < 1 || size.roles < 1 || size.databases < 1 || size.memberships < 0 ||
      size.rights < 0 || size.documents < 0) {
    throw StoreError("A seed needs at least one user, role and database.");
  }
  auto session = store.OpenMaintenanceSession();
  // EnsureSchema runs before Begin, so the rows below are written into an existing schema.
  EnsureSchema(*session);
  session->Begin();
  try {
    if (HasUsers(*session)) {
      throw StoreError("The store already holds users; only an empty directory can be seeded.");
    }
    // A fixed seed makes mt19937 give the same sequence, and pick is called in a fixed order, so
    // equal sizes and seed give an identical directory. pick returns 0 to count - 1 by taking the
    // output modulo count, so count must be positive.
    std::mt19937 random(random_seed);
    const auto pick = [&random](int count) {
      return static_cast<int>(random() % static_cast<std::uint32_t>(count));
    };

    BulkInsert databases(*session, "QVB", {"ID", "NAME", "COMMENT_", "FILTER_SQL"});
    for (int id = 1; id <= size.databases; ++id) {
      databases.Add({std::int64_t{id}, fmt::format("Database {:04}", id),
                     fmt::format("Generated database {}", id), Value{}});
    }
    databases.Flush();

    BulkInsert roles(*session, "ROLE", {"ID", "BEZ", "COMMENT_"});
    BulkInsert privileges(*session, "PRIVILEGS", {"ID", "ROLE_ID", "PRIVILEG_ID"});
    for (int id = 1; id <= size.roles; ++id) {
      roles.Add({std::int64_t{id}, fmt::format("Role {:04}", id), Value{}});
      // Each role gets exactly one privilege row, with the same ID as the role and a level from 1
      // to 4.
      privileges.Add({std::int64_t{id}, std::int64_t{id}, std::int64_t{1 + pick(4)}});
    }
    roles.Flush();
    privileges.Flush();

    BulkInsert users(*session, "USERS", {"ID", "USERNAME", "NAME", "COMMENT_", "Flags"});
    // pick(20) is 0 for about one user in twenty; those users are written with Flags -1 and the
    // rest with 0.
    for (int id = 1; id <= size.users; ++id) {
      users.Add({std::int64_t{id}, fmt::format("user{:05}", id), fmt::format("Person {:05}", id),
                 Value{}, std::int64_t{pick(20) == 0 ? -1 : 0}});
    }
    users.Flush();

    // Membership k belongs to user k mod U; its role steps by a number prime to typical
    // role counts, so one user's roles differ while there are fewer of them than roles.
    BulkInsert memberships(*session, "ROLES", {"ID", "ORIG_ID", "ROLE_ID"});
    // With 20000 users and 1000 roles, k = 0 gives user 1 with role 31 % 1000 + 1 = 32. k = 20000
    // gives user 1 again in round 1, with role (31 + 337) % 1000 + 1 = 369. The products are
    // formed in long long and long, so they do not overflow int before the modulo.
    for (int k = 0; k < size.memberships; ++k) {
      const int user = k % size.users + 1;
      const int round = k / size.users;
      const int role =
          static_cast<int>((static_cast<long long>(user) * 31 + round * 337L) % size.roles) + 1;
      memberships.Add({std::int64_t{k + 1}, std::int64_t{user}, std::int64_t{role}});
    }
    memberships.Flush();

    BulkInsert rights(*session, "RIGHTS", {"ID", "QVB_ID", "ROLE_ID"});
    // Rights follow the same scheme per database. With 500 databases and 1000 roles, k = 0 gives
    // database 1 with role 14, and k = 500 gives database 1 again with role (13 + 97) % 1000 + 1 =
    // 111.
    for (int k = 0; k < size.rights; ++k) {
      const int database = k % size.databases + 1;
      const int round = k / size.databases;
      const int role =
          static_cast<int>((static_cast<long long>(database) * 13 + round * 97L) % size.roles) + 1;
      rights.Add({std::int64_t{k + 1}, std::int64_t{database}, std::int64_t{role}});
    }
    rights.Flush();

    BulkInsert documents(*session, "DOCUMENTS", {"ID", "TITLE", "OWNER_ID", "CREATED"});
    // Owners are drawn from user IDs 1 to size.users, so some documents belong to users written as
    // dropped.
    for (int k = 1; k <= size.documents; ++k) {
      documents.Add({std::int64_t{k}, fmt::format("Document {:06}", k),
                     std::int64_t{1 + pick(size.users)}, "2025-01-01"});
    }
    documents.Flush();
    session->Commit();
  } catch (...) {
    session->Rollback();
    throw;
  }
  spdlog::info("seeded {} users, {} roles, {} databases, {} memberships, {} rights", size.users,
               size.roles, size.databases, size.memberships, size.rights);
}

}  // namespace tovra::umserver::store
