// tovra-umserver as a client meets it: the real program on loopback ports, the real service
// client over TCP, UDP and HTTP, an SQLite store in a temporary folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "remoting/dispatcher.h"
#include "remoting/errors.h"
#include "remoting/tcp_channel.h"
#include "server_process.h"
#include "service_fixture.h"
#include "umserver/store/store.h"

namespace tovra::umserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Table = std::vector<std::vector<std::string>>;
using dataset::FieldType;
using dataset::Value;

// Renders one cell as text so rows can be compared against string tables: null is tested first,
// int64 prints as decimal digits and strings as they are; every other alternative becomes
// "<other>", so cells of different such kinds compare equal here.
std::string AsText(const Value& value) {
  if (dataset::IsNull(value)) {
    return "<null>";
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  return "<other>";
}

// Keeps the server's row order and column order, so the tests that index rows or compare whole
// tables depend on the order in which the server delivers rows.
Table AsTable(const dataset::DataPacket& packet) {
  Table table;
  for (const auto& row : packet.rows) {
    auto& out = table.emplace_back();
    for (const auto& value : row) {
      out.push_back(AsText(value));
    }
  }
  return table;
}

Value I(std::int64_t number) {
  return Value{number};
}
Value S(std::string text) {
  return Value{std::move(text)};
}
// The empty cell used wherever a row needs one; the tests expect it to read back as "<null>" once
// the server has stored it.
const Value kNull{};

// The fault text of `call`, or "<no fault>".
template <typename Call>
std::string FaultOf(Call&& call) {
  // Only ServerFault is caught, and that includes the no-session fault, whose text comes back as
  // the result. A RemotingError or any other exception passes through and fails the test, so a
  // transport failure is never mistaken for a refusal.
  try {
    call();
  } catch (const remoting::ServerFault& fault) {
    return fault.what();
  }
  return "<no fault>";
}

// The database accounts as a session sees them (dspDBA_USER).
std::vector<std::string> AccountsSeenBy(Client& client) {
  // Column 0 of dspDBA_USER is USERNAME; the names come from the calling session, so account work
  // it has not committed yet is included.
  std::vector<std::string> names;
  for (const auto& row : AsTable(client.Records("dspDBA_USER"))) {
    names.push_back(row.at(0));
  }
  return names;
}

// The seven datasets a session start opens, in that order.
const char* const kSessionStartProviders[] = {
    "dspUser", "dspRights", "dspRole", "dspPrivileg", "dspPrivilegs", "dspCatalogue", "dspRoles"};

// Reads all seven providers in kSessionStartProviders order. Tests take this snapshot before a
// change and compare it whole afterwards to show that nothing of the change was kept.
std::vector<Table> SessionStartData(Client& client) {
  std::vector<Table> data;
  for (const char* provider : kSessionStartProviders) {
    data.push_back(AsTable(client.Records(provider)));
  }
  return data;
}

class ServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh, filled store in its own temporary folder, so no test sees another's
  // commits.
  void SetUp() override { store_ = MakeSqliteStore(dir_); }

  // The server with a short login hold-back, unless `extra` gives one of its own.
  ServerProcess& Start(std::vector<std::string> extra = {}) {
    // For example Start({"--workers", "2"}) yields "--store S --login-delay 0.05 --workers 2",
    // while Start({"--login-delay", "60"}) yields "--store S --login-delay 60".
    std::vector<std::string> args = {"--store", store_};
    // Matches the exact token only; a caller passing "--login-delay=60" as one argument would get
    // the default added as well.
    if (std::find(extra.begin(), extra.end(), "--login-delay") == extra.end()) {
      args.insert(args.end(), {"--login-delay", kLoginDelaySeconds});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    // Assigning replaces and destroys any earlier ServerProcess, so a reference returned by an
    // earlier Start must not be used afterwards; the restart tests stop the first server before
    // starting the next.
    server_ = std::make_unique<ServerProcess>(args, dir_.Path() / "server.log");
    return *server_;
  }

  // Declared first, so it is destroyed last: server_ goes before store_ and dir_, and the folder
  // outlives the process using it.
  TempDir dir_;
  std::string store_;
  std::unique_ptr<ServerProcess> server_;
};

// --- sessions and login, over every transport and message kind -------------------------

struct Way {
  // One parameter combination of TransportTest: the channel to use and the message encoding sent
  // over it.
  Transport transport;
  remoting::MessageKind kind;
};

// gtest calls this to print the parameter in failure messages, e.g. the transport's name followed
// by " BIN" or " POST".
void PrintTo(const Way& way, std::ostream* out) {
  *out << TransportName(way.transport)
       << (way.kind == remoting::MessageKind::kBin ? " BIN" : " POST");
}

// Runs every TEST_P below once for each Way given to INSTANTIATE_TEST_SUITE_P.
class TransportTest : public ServiceTest, public ::testing::WithParamInterface<Way> {};

TEST_P(TransportTest, EveryOperationButLoginNeedsASessionAndLoginFailuresLookAlike) {
  auto& server = Start();
  Client client(server, GetParam().transport, GetParam().kind);
  // The service proxy of the client; the calls below reach the server through the transport and
  // encoding under test.
  auto& service = *client.server;
  // Kept as a std::string so that it compares by content with fault.what().
  const std::string no_session(remoting::Dispatcher::kNoSession);

  // Every operation but login, each with arguments that would change or reveal data if it went
  // through (ChangePassword would take over the administrator). The lambdas capture by reference,
  // so each run sees the session state at the time of that run.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"CreateRDBMSUser", [&] { service.CreateRDBMSUser("mallory", "pw"); }},
      {"ChangePassword", [&] { service.ChangePassword(kAdmin, "", "taken-over"); }},
      {"DBType", [&] { service.DBType(); }},
      {"commit", [&] { service.commit(); }},
      {"DBServer", [&] { service.DBServer(); }},
      {"DBName", [&] { service.DBName(); }},
      {"DestroyDataModule", [&] { service.DestroyDataModule(); }},
      {"KeepAlive", [&] { service.KeepAlive(); }},
      {"rollback", [&] { service.rollback(); }},
      {"AS_GetRecords", [&] { client.Records("dspUser"); }},
      {"AS_ApplyUpdates", [&] { client.Apply("dspRole", DeltaBuilder({}).Get()); }},
      {"AS_GetParams", [&] { service.AS_GetParams("dspUser4Role", {}); }},
      {"AS_GetProviderNames", [&] { service.AS_GetProviderNames(); }},
  };
  // Refused with the one fault the client handles by logging in again: its own type.
  const auto all_refused = [&](const std::string& when) {
    // A call that returns counts as a failure. The no-session handler must come before the
    // ServerFault handler because that fault is also a ServerFault; in the other order every
    // refusal would be reported as a plain fault.
    for (const auto& [name, call] : calls) {
      try {
        call();
        ADD_FAILURE() << name << " went through " << when;
      } catch (const remoting::NoSessionFault& fault) {
        EXPECT_EQ(fault.what(), no_session) << name << " " << when;
      } catch (const remoting::ServerFault& fault) {
        ADD_FAILURE() << name << " " << when << " raised a plain fault: " << fault.what();
      }
    }
  };
  all_refused("before any login");

  // Each attempt waits out the hold-back of the one before: a held-back attempt says so.
  const std::string wrong_password = service.login(kAdmin, "wrong", kAdminRole);
  // The right password but an unknown role. It must wait out the hold-back started by the failure
  // just before, or the answer would be the hold-back notice instead of the plain refusal.
  const std::string wrong_role =
      LogInAfterHoldBack(client, server, kAdmin, kAdminPassword, "SOMEONE");
  // A different name, so the administrator's hold-back does not apply to it, which is why it needs
  // no wait.
  const std::string unknown_user = service.login("nobody", kAdminPassword, kAdminRole);
  EXPECT_THAT(wrong_password, Not(IsEmpty()));
  // Equal texts for a wrong password, a wrong role and an unknown user mean the answer never
  // reveals which part was wrong.
  EXPECT_EQ(wrong_role, wrong_password);
  EXPECT_EQ(unknown_user, wrong_password);
  all_refused("after failed logins");

  // The wrong-role attempt started a new hold-back, so this login also waits before trying.
  ASSERT_EQ(LogInAfterHoldBack(client, server, kAdmin, kAdminPassword), "");
  EXPECT_THAT(service.DBType(), HasSubstr("SQLite 3."));
  EXPECT_EQ(service.DBName(), "directory.sqlite");
  EXPECT_THAT(service.DBServer(), Not(IsEmpty()));
  EXPECT_NO_THROW(service.KeepAlive());
  // Three rows: alice, bob and the dropped carol from FillDirectory; the dropped user is still
  // listed.
  EXPECT_EQ(client.Records("dspUser").rows.size(), 3u);

  service.DestroyDataModule();
  // Once the data module is destroyed the session is gone, and every call is refused exactly as
  // before any login.
  all_refused("after DestroyDataModule");
  // Covers the log after three failed and one successful login with the real password in each.
  EXPECT_THAT(server.Log(), Not(HasSubstr(kAdminPassword)));
}

// Four combinations: BIN over each of HTTP, TCP and UDP, and POST over HTTP only.
INSTANTIATE_TEST_SUITE_P(Ways, TransportTest,
                         ::testing::Values(Way{Transport::kHttp, remoting::MessageKind::kBin},
                                           Way{Transport::kTcp, remoting::MessageKind::kBin},
                                           Way{Transport::kUdp, remoting::MessageKind::kBin},
                                           Way{Transport::kHttp, remoting::MessageKind::kPost}),
                         [](const ::testing::TestParamInfo<Way>& way) {
                           // Test names must be unique identifiers, so each combination gets the
                           // transport's name plus "Bin" or "Post".
                           return TransportName(way.param.transport) +
                                  (way.param.kind == remoting::MessageKind::kBin ? "Bin" : "Post");
                         });

TEST_F(ServiceTest, ADroppedConnectionKeepsTheSessionAndItsTransaction) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  LogIn(client);
  // The field list returned with the rows is reused as the shape of the delta, so the inserted row
  // has one value per field in order.
  const auto role_fields = client.Records("dspRole").fields;
  ASSERT_EQ(
      client.Apply("dspRole", DeltaBuilder(role_fields).Insert({I(7), S("Temp"), kNull}).Get())
          .error_count,
      0);
  // The cast holds because the client was built for Transport::kTcp; the next call has to open a
  // new connection.
  static_cast<remoting::TcpClientChannel&>(*client.channel).Disconnect();

  // Same client id on a new connection: still logged in, the change still pending.
  EXPECT_THAT(AsTable(client.Records("dspRole")).back(), ElementsAre("7", "Temp", "<null>"));
  // Committing through the new connection works too; the second client then sees row 7 as stored
  // data, not as pending data.
  client.server->commit();
  Client other(server, Transport::kTcp);
  LogIn(other);
  EXPECT_THAT(AsTable(other.Records("dspRole")).back(), ElementsAre("7", "Temp", "<null>"));
}

TEST_F(ServiceTest, ACallAfterTheServerRestartedRaisesNoSessionFault) {
  for (const Transport transport : {Transport::kTcp, Transport::kHttp}) {
    SCOPED_TRACE(TransportName(transport));
    // Start replaces the process stopped at the end of the previous pass, and the new process gets
    // new ports.
    auto& first = Start();
    Client client(first, transport);
    LogIn(client);
    // A SIGTERM stop is expected to exit with status 0.
    ASSERT_EQ(first.Stop(SIGTERM), 0);

    // The same client (its client id) comes back to the restarted server, on its new port.
    auto& restarted = Start();
    Client again(restarted, transport);
    // Reusing the old client id makes the restarted server meet an id it holds no session for, as
    // a client that outlived its server would.
    again.message->SetClientId(client.message->ClientId());
    // The dedicated no-session fault is the one the client answers by logging in again, so each
    // kind of call must raise that type and not a plain fault.
    EXPECT_THROW(again.server->KeepAlive(), remoting::NoSessionFault);
    EXPECT_THROW(again.Records("dspUser"), remoting::NoSessionFault);
    EXPECT_THROW(again.server->commit(), remoting::NoSessionFault);
    // A new login is all it takes.
    LogIn(again);
    EXPECT_EQ(again.Records("dspUser").rows.size(), 3u);
  }
}

TEST_F(ServiceTest, FailedLoginsHoldBackOnlyTheirOwnName) {
  // Adds a second administrator to the store before the server starts, so there is another name
  // that can log in.
  InitStore(store_, "second", "Second-pw", dir_);  // another administrator
  auto& server = Start();
  Client guesser(server, Transport::kTcp);
  // Four wrong passwords in a row start and extend the hold-back of the administrator's name only.
  for (const char* guess : {"guess1", "guess2", "guess3", "guess4"}) {
    EXPECT_THAT(guesser.server->login(kAdmin, guess, kAdminRole), Not(IsEmpty()));
  }
  // Another name is not held up, on another connection or on the guesser's own.
  Client other(server, Transport::kUdp);
  // The other name gets in at once, over UDP and on the guesser's own TCP connection, so the
  // hold-back is not tied to a connection.
  EXPECT_EQ(other.server->login("second", "Second-pw", kAdminRole), "");
  EXPECT_EQ(guesser.server->login("second", "Second-pw", kAdminRole), "");
  // Two roles, Readers and Writers, from FillDirectory, which shows the UDP session works after
  // the login.
  EXPECT_EQ(AsTable(other.Records("dspRole")).size(), 2u);
  // The guessed name gets in once its delay has passed.
  Client owner(server, Transport::kHttp);
  // The guessed name only gets in after waiting out its announced hold-back, here over a third
  // transport.
  EXPECT_EQ(LogInAfterHoldBack(owner, server, kAdmin, kAdminPassword), "");
}

TEST_F(ServiceTest, OversizedRequestsAreRefusedAndTheServerGoesOn) {
  // With a 65,536-byte cap on messages, the same server is then used for both transports.
  auto& server = Start({"--max-message-size", "65536"});
  for (const Transport transport : {Transport::kTcp, Transport::kHttp}) {
    SCOPED_TRACE(TransportName(transport));
    Client client(server, transport);
    LogIn(client);
    const auto role = client.Records("dspRole").fields;
    DeltaBuilder big(role);
    // 1000 rows with a 200-character comment each, 200,000 bytes of comment text in one apply.
    for (int id = 100; id < 1100; ++id) {
      big.Insert({I(id), S("Role " + std::to_string(id)), S(std::string(200, 'c'))});
    }
    // TCP drops the connection of an oversized frame, HTTP answers 413.
    EXPECT_THROW(client.Apply("dspRole", big.Get()), remoting::RemotingError);
    // Nothing of it arrived, and the same client goes on.
    EXPECT_EQ(AsTable(client.Records("dspRole")).size(), 2u);
    // Commit still works on the session after the refusal, before the next transport uses the same
    // server.
    client.server->commit();
  }
}

// --- what a stranger can make the server do ------------------------------------------------

std::string ResultOf(const remoting::Answer& answer) {
  // Turns a raw answer into its string Result: a fault or a missing or non-string Result throws,
  // so a test expecting a login text cannot pass on an error answer. For login, "" means success
  // and any other text is the refusal.
  if (answer.fault) {
    throw std::runtime_error("fault: " + *answer.fault);
  }
  const auto* result = remoting::FindValue(answer.values, "Result");
  if (result == nullptr || !std::holds_alternative<std::string>(*result)) {
    throw std::runtime_error("no string Result");
  }
  return std::get<std::string>(*result);
}

TEST_F(ServiceTest, ClientIdsThatAreNoUuidAreRefusedBeforeAnythingIsKept) {
  // Two session places make any session left behind by the bad ids visible: the two logins at the
  // end would then fail.
  auto& server = Start({"--max-sessions", "2"});
  RawTcpClient raw(server.TcpPort());
  // The log grows during the run; only the part written after this point is measured.
  const auto log_before = server.Log().size();
  // A line break, 1 MiB, 8 MiB and an empty id; SCOPED_TRACE prints the size rather than the id
  // itself.
  for (const std::string& id : {std::string("forged\nline"), std::string(1 << 20, 'x'),
                                std::string(8 << 20, 'y'), std::string()}) {
    SCOPED_TRACE(id.size());
    const auto answer =
        raw.Send(RawTcpClient::Login(id, 1, kAdmin, kAdminPassword), remoting::MessageKind::kBin,
                 /*compressed=*/true);
    // Every id is refused with a fault before the password is looked at: "no client id" for the
    // empty one, "must be a UUID" for the others.
    ASSERT_TRUE(answer.fault);
    EXPECT_THAT(*answer.fault,
                ::testing::AnyOf(HasSubstr("must be a UUID"), HasSubstr("no client id")));
  }
  // One short line each in the log.
  EXPECT_LT(server.Log().size() - log_before, 2000u) << server.Log().substr(log_before, 3000);
  // The raw line break of the first id never reaches the log.
  EXPECT_THAT(server.Log(), Not(HasSubstr("forged\nline")));
  // Nothing was kept: both places of the session table are still free.
  Client first(server, Transport::kTcp);
  Client second(server, Transport::kHttp);
  LogIn(first);
  LogIn(second);
}

TEST_F(ServiceTest, FailedLoginsFromFreshClientIdsLeaveNoSessionBehind) {
  auto& server = Start({"--max-sessions", "2"});
  // From another machine, so that its failures hold nobody else back.
  RawTcpClient stranger(server.TcpPort(), "127.0.0.2");
  for (int i = 0; i < 30; ++i) {
    // Thirty fresh ids and thirty different names, each a failed login with a non-empty refusal
    // text.
    EXPECT_THAT(ResultOf(stranger.Send(RawTcpClient::Login(RawTcpClient::NewClientId(), 1,
                                                           "user" + std::to_string(i), "guess"))),
                Not(IsEmpty()));
  }
  // Two real sessions over TCP and UDP fill both places, so the failed logins left no place taken.
  Client first(server, Transport::kTcp);
  Client second(server, Transport::kUdp);
  LogIn(first);
  LogIn(second);
  // The table holds real sessions only, and it is full now.
  Client third(server, Transport::kHttp);
  // The third login is refused only for want of a place, which proves the table holds the two
  // sessions and nothing else.
  EXPECT_THAT(FaultOf([&] { third.server->login(kAdmin, kAdminPassword, kAdminRole); }),
              HasSubstr("too many sessions"));
}

TEST_F(ServiceTest, AGuesserOnAnotherMachineNeverKeepsTheAdministratorOut) {
  // A hold-back longer than the test: the guesser's name stays held back throughout, however
  // slowly the machine runs the administrator's logins in between.
  auto& server = Start({"--login-delay", "60"});
  RawTcpClient attacker(server.TcpPort(), "127.0.0.2");
  // One client id for all guesses, with the message number rising by one each time.
  const std::string attacker_id = RawTcpClient::NewClientId();
  std::uint64_t number = 0;
  const auto guess = [&](const std::string& user, const std::string& password) {
    return ResultOf(attacker.Send(RawTcpClient::Login(attacker_id, ++number, user, password)));
  };
  // Four rounds of 15 wrong passwords each, with an administrator login after every round.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 15; ++i) {
      EXPECT_THAT(guess(kAdmin, "guess" + std::to_string(i)), Not(IsEmpty()));
    }
    // The administrator, on their own machine, gets in at the first try every time.
    Client admin(server, round % 2 == 0 ? Transport::kTcp : Transport::kHttp);
    EXPECT_EQ(admin.server->login(kAdmin, kAdminPassword, kAdminRole), "") << "round " << round;
    // Ending the session each round leaves no sessions to pile up across rounds.
    admin.server->DestroyDataModule();
  }
  // The guesser's machine is held back, even with the right password, and is told so.
  EXPECT_THAT(guess(kAdmin, kAdminPassword), HasSubstr("Try again in"));
  // A name with a line break cannot forge a log line.
  EXPECT_THAT(guess("mallory\nFORGED login of admin", "x"), Not(IsEmpty()));
  // The C++ literal "\\x0a" is the four characters \x0a, so the log must show the line break
  // written out as an escape.
  EXPECT_TRUE(server.WaitForLog("mallory\\x0aFORGED")) << server.Log();
  // No raw line break followed by FORGED anywhere, so the name could not start a line of its own.
  EXPECT_THAT(server.Log(), Not(HasSubstr("\nFORGED")));
}

TEST_F(ServiceTest, CallsWithoutASessionFromOneMachineAreCapped) {
  auto& server = Start();
  RawTcpClient flood(server.TcpPort(), "127.0.0.3");
  const std::string id = RawTcpClient::NewClientId();
  const std::string no_session(remoting::Dispatcher::kNoSession);
  int refused_at = 0;
  // Stops at the first refusal or after 2000 calls; refused_at stays 0 if the cap never applies.
  for (int i = 1; i <= 2000 && refused_at == 0; ++i) {
    const auto answer = flood.Send(RawTcpClient::ServiceCall("KeepAlive", id, i));
    ASSERT_TRUE(answer.fault);
    // Any answer before the cap must be the plain no-session fault; the first "Too many requests"
    // answer marks where the cap began.
    if (answer.fault->find("Too many requests") != std::string::npos) {
      refused_at = i;
    } else {
      ASSERT_EQ(*answer.fault, no_session);
    }
  }
  // The allowance (120 at once) went through first.
  EXPECT_GT(refused_at, 120);
  // A login is a call without a session too: refused before its password is looked at.
  EXPECT_THAT(
      flood.Send(RawTcpClient::Login(id, 100000, kAdmin, kAdminPassword)).fault.value_or(""),
      HasSubstr("Too many requests"));
  // find and rfind agree only when the text appears at most once, so repeated refusals must not
  // add lines.
  EXPECT_EQ(server.Log().find("refusing requests without a session from 127.0.0.3"),
            server.Log().rfind("refusing requests without a session from 127.0.0.3"))
      << "one log line for the machine, not one per refusal";
  // Another machine is served as ever.
  Client admin(server, Transport::kTcp);
  LogIn(admin);
  EXPECT_EQ(admin.Records("dspUser").rows.size(), 3u);
}

TEST_F(ServiceTest, TheServerDoesWhatTheProtocolDocumentSays) {
  auto& server = Start();
  RawTcpClient raw(server.TcpPort());
  const std::string id = RawTcpClient::NewClientId();
  // The fixed part of every POST body: client id, library and interface, ending with "number=" so
  // that each call appends its own message number.
  const std::string head =
      "client=" + id + "&library=roKWVUMServerLibrary&interface=rodmKWVUMServer&number=";
  // The POST login answers a string Result, "" meaning success, like the BIN logins.
  EXPECT_EQ(ResultOf(raw.SendPost(head + "1&operation=login&s.UserName=admin&s.Password=" +
                                  kAdminPassword + "&s.Role=BEOGYLTDP")),
            "");

  // POST: numbers and header keys are percent-decoded like everything else.
  const auto records = [&](int number, const std::string& count) {
    const auto answer =
        raw.SendPost(head + std::to_string(number) +
                     "&operation=AS_GetRecords&s.ProviderName=dspUser&i.Count=" + count +
                     "&i.Options=0&s.CommandText=&x.Params=&x.OwnerData=");
    if (answer.fault) {
      return -1000;
    }
    return std::get<std::int32_t>(*remoting::FindValue(answer.values, "RecsOut"));
  };
  // "%2D1" percent-decodes to "-1": a negative count returns all three users, as "-7" does below;
  // "%32" decodes to "2".
  EXPECT_EQ(records(2, "%2D1"), 3);
  EXPECT_EQ(records(3, "%32"), 2);
  EXPECT_EQ(records(4, "0"), 0);
  EXPECT_EQ(records(5, "-7"), 3);
  // In form encoding '+' decodes to a space, so " 1" is no number and the call faults.
  EXPECT_EQ(records(6, "+1"), -1000) << "'+' is a space: no number";
  // "%63lient" and "%6Eumber" decode to "client" and "number", so header keys go through the same
  // decoding as values.
  EXPECT_EQ(ResultOf(raw.SendPost("%63lient=" + id +
                                  "&library=roKWVUMServerLibrary&interface=rodmKWVUMServer"
                                  "&%6Eumber=7&operation=DBName")),
            "directory.sqlite");

  // Operations the server does not offer answer the documented fault.
  std::uint64_t number = 10;
  for (const char* operation : {"AS_DataRequest", "AS_RowRequest", "AS_Execute", "NoSuchThing"}) {
    const auto answer = raw.Send(RawTcpClient::ServiceCall(operation, id, ++number));
    ASSERT_TRUE(answer.fault) << operation;
    // The exact fault text, with the operation's name in double quotes, is the same for operations
    // the server does not offer and for names it has never heard of.
    EXPECT_EQ(*answer.fault,
              "The service rodmKWVUMServer has no operation \"" + std::string(operation) + "\".");
  }

  // A frame of length 0 holds no envelope: the server closes the connection and goes on.
  EXPECT_EQ(raw.Exchange({}), std::nullopt);
  // A new connection with the same client id reaches the same session, so the empty frame cost
  // only its own connection.
  RawTcpClient again(server.TcpPort());
  EXPECT_EQ(ResultOf(again.Send(RawTcpClient::ServiceCall("DBName", id, ++number))),
            "directory.sqlite");
}

// --- providers --------------------------------------------------------------------------

struct FieldShape {
  // One expected field shape: integer fields carry size 0, string fields their length.
  std::string name;
  FieldType type;
  int size;
};

TEST_F(ServiceTest, ProvidersDeliverTheirFieldsInOrderWithTypesAndSizes) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  LogIn(client);
  // AROLE 2 is Writers, the only parameter dspUser4Role needs; the other providers are read
  // without one.
  const std::vector<dataset::Param> arole = {{"AROLE", FieldType::Int32, I(2)}};

  const struct {
    std::string provider;
    std::vector<FieldShape> fields;
    std::vector<dataset::Param> params;
  } cases[] = {
      {"dspCatalogue",
       {{"ID", FieldType::Int32, 0},
        {"NAME", FieldType::String, 120},
        {"COMMENT_", FieldType::String, 255},
        {"FILTER_SQL", FieldType::String, 2000}},
       {}},
      {"dspRole",
       {{"ID", FieldType::Int32, 0},
        {"BEZ", FieldType::String, 40},
        {"COMMENT_", FieldType::String, 255}},
       {}},
      {"dspPrivileg",
       {{"ID", FieldType::Int32, 0},
        {"BEZ", FieldType::String, 40},
        {"READ", FieldType::Int32, 0},
        {"WRITE", FieldType::Int32, 0},
        {"STRUC", FieldType::Int32, 0}},
       {}},
      {"dspRoles",
       {{"ID", FieldType::Int32, 0},
        {"ORIG_ID", FieldType::Int32, 0},
        {"ROLE_ID", FieldType::Int32, 0}},
       {}},
      {"dspPrivilegs",
       {{"ID", FieldType::Int32, 0},
        {"ROLE_ID", FieldType::Int32, 0},
        {"PRIVILEG_ID", FieldType::Int32, 0}},
       {}},
      {"dspUser",
       {{"ID", FieldType::Int32, 0},
        {"USERNAME", FieldType::String, 40},
        {"NAME", FieldType::String, 40},
        {"COMMENT_", FieldType::String, 255},
        {"Flags", FieldType::Int32, 0}},
       {}},
      {"dspRights",
       {{"ID", FieldType::Int32, 0},
        {"QVB_ID", FieldType::Int32, 0},
        {"ROLE_ID", FieldType::Int32, 0}},
       {}},
      {"dspUserRights",
       {{"USERNAME", FieldType::String, 40},
        {"ID", FieldType::Int32, 0},
        {"NAME", FieldType::String, 120},
        {"MAX_OF_ID", FieldType::Int32, 0}},
       {}},
      {"dspDBA_USER", {{"USERNAME", FieldType::String, 63}, {"USER_ID", FieldType::Int32, 0}}, {}},
      {"dspUser4Role",
       {{"USERNAME", FieldType::String, 40}, {"NAME", FieldType::String, 40}},
       arole},
  };
  // Compares count first, then name, type and size at each position, since the client finds fields
  // by position.
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.provider);
    const auto packet = client.Records(expected.provider, expected.params);
    ASSERT_EQ(packet.fields.size(), expected.fields.size());
    for (std::size_t i = 0; i < expected.fields.size(); ++i) {
      EXPECT_EQ(packet.fields[i].name, expected.fields[i].name);
      EXPECT_EQ(packet.fields[i].type, expected.fields[i].type) << expected.fields[i].name;
      EXPECT_EQ(packet.fields[i].size, expected.fields[i].size) << expected.fields[i].name;
    }
  }

  // The client finds its rows by position and by ID order.
  EXPECT_EQ(AsTable(client.Records("dspUser")), (Table{{"1", "alice", "Alice A", "<null>", "0"},
                                                       {"2", "bob", "Bob B", "<null>", "0"},
                                                       {"3", "carol", "Carol C", "<null>", "-1"}}));
  EXPECT_EQ(
      AsTable(client.Records("dspCatalogue")),
      (Table{{"1", "Archive", "old files", "YEAR < 2000"}, {"2", "Sales", "<null>", "<null>"}}));
  EXPECT_EQ(AsTable(client.Records("dspPrivileg")),
            (Table{{"1", "Deny", "0", "0", "0"},
                   {"2", "ReadOnly", "1", "0", "0"},
                   {"3", "ReadWrite", "1", "1", "0"},
                   {"4", "ReadWriteStructure", "1", "1", "1"}}));
  // Columns are ID, ORIG_ID (user) and ROLE_ID: alice (1) in Readers (1), bob (2) in both, carol
  // (3) in Writers (2).
  EXPECT_EQ(AsTable(client.Records("dspRoles")),
            (Table{{"1", "1", "1"}, {"2", "2", "1"}, {"3", "2", "2"}, {"4", "3", "2"}}));
  // Highest level over the user's roles with access; the dropped carol is left out.
  EXPECT_EQ(AsTable(client.Records("dspUserRights")), (Table{{"alice", "1", "Archive", "2"},
                                                             {"bob", "1", "Archive", "3"},
                                                             {"bob", "2", "Sales", "3"}}));
  // AROLE 2 (Writers) lists bob only, carol being dropped; AROLE 1 (Readers) lists alice and bob.
  EXPECT_EQ(AsTable(client.Records("dspUser4Role", arole)), (Table{{"bob", "Bob B"}}));
  EXPECT_EQ(AsTable(client.Records("dspUser4Role", {{"AROLE", FieldType::Int32, I(1)}})),
            (Table{{"alice", "Alice A"}, {"bob", "Bob B"}}));
  EXPECT_THAT(AsTable(client.Records("dspDBA_USER")),
              ::testing::Contains(ElementsAre(kAdmin, ::testing::_)));

  // USERNAME goes out read-only, yet dspUser takes it in updates (below, in the apply test).
  const auto user_fields = client.Records("dspUser").fields;
  // Field 1 is USERNAME and field 0 is ID, the key that updates use to find a row.
  EXPECT_TRUE(user_fields[1].read_only);
  EXPECT_TRUE(user_fields[0].provider_flags & dataset::kInKey);
}

TEST_F(ServiceTest, AnAnswerTooLargeToSendIsGivenUpWhileItIsBuilt) {
  {
    // Written straight into the store before the server starts: 3000 extra users, IDs 100 to 3099,
    // in a single transaction.
    auto store = store::OpenStore(store_);
    auto session = store->OpenMaintenanceSession();
    session->Begin();
    for (int id = 100; id < 3100; ++id) {
      const store::Value row[] = {std::int64_t{id}, "user" + std::to_string(id),
                                  "Person number " + std::to_string(id)};
      session->Execute("INSERT INTO USERS (ID, USERNAME, NAME, Flags) VALUES (?, ?, ?, 0)", row);
    }
    session->Commit();
  }
  // 3003 users do not fit into one answer of 65,536 bytes.
  auto& server = Start({"--max-message-size", "65536"});
  Client client(server, Transport::kTcp);
  LogIn(client);
  // A full read (Records) is refused with a fault explaining the limit.
  const std::string fault = FaultOf([&] { client.Records("dspUser"); });
  EXPECT_THAT(fault, HasSubstr("more than one answer may carry"));
  // It stopped near the limit, not after reading and encoding every row.
  const auto after = fault.find("stopped after ");
  ASSERT_NE(after, std::string::npos) << fault;
  // Under 2500 of the 3003 rows were handled before giving up.
  EXPECT_LT(std::stoi(fault.substr(after + 14)), 2500);
  // Fewer rows are fine, and the session goes on.
  const auto some = client.server->AS_GetRecords("dspUser", 100, 0, "", {}, {});
  EXPECT_EQ(some.records_out, 100);
  EXPECT_EQ(client.Records("dspRole").rows.size(), 2u);
}

// The flags of every field as docs/protocol.md lists them (FieldFlag bits: 1 required,
// 2 read-only, 4 key, 8 written by updates, 16 compared when a change resolves).
TEST_F(ServiceTest, ProvidersFlagTheirFieldsAsTheProtocolDocumentSays) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  LogIn(client);
  // Passed to every provider; only dspUser4Role has a parameter, and the others are read with it
  // as well.
  const std::vector<dataset::Param> arole = {{"AROLE", FieldType::Int32, I(1)}};
  const std::vector<std::pair<std::string, std::vector<unsigned>>> expected = {
      {"dspCatalogue", {29, 25, 24, 24}},
      {"dspRole", {29, 25, 24}},
      {"dspPrivileg", {3, 3, 3, 3, 3}},
      {"dspRoles", {29, 25, 25}},
      {"dspPrivilegs", {29, 25, 25}},
      {"dspUser", {29, 27, 24, 24, 25}},
      {"dspRights", {29, 25, 25}},
      {"dspUserRights", {0, 0, 0, 0}},
      {"dspDBA_USER", {3, 3}},
      {"dspUser4Role", {3, 2}},
  };
  for (const auto& [provider, flags] : expected) {
    std::vector<unsigned> seen;
    for (const auto& field : client.Records(provider, arole).fields) {
      // Rebuilds the same bit numbers from the field's three flags and three provider bits, so
      // each field reduces to one number that can be compared with the list above.
      seen.push_back((field.required ? 1u : 0u) | (field.read_only ? 2u : 0u) |
                     ((field.provider_flags & dataset::kInKey) ? 4u : 0u) |
                     ((field.provider_flags & dataset::kInUpdate) ? 8u : 0u) |
                     ((field.provider_flags & dataset::kInWhere) ? 16u : 0u));
    }
    EXPECT_EQ(seen, flags) << provider;
  }
}

TEST_F(ServiceTest, ProviderOperationsAnswerOrRefuseClearly) {
  auto& server = Start();
  Client client(server, Transport::kHttp);
  LogIn(client);
  auto& service = *client.server;

  // All ten providers, in this order.
  EXPECT_THAT(service.AS_GetProviderNames(),
              ElementsAre("dspCatalogue", "dspRole", "dspPrivileg", "dspRoles", "dspPrivilegs",
                          "dspUser", "dspRights", "dspUserRights", "dspDBA_USER", "dspUser4Role"));
  // The parameters come back encoded as bytes; DecodeParams turns them into a list, one AROLE
  // entry for dspUser4Role and none for dspUser.
  const auto params = service.AS_GetParams("dspUser4Role", {});
  const auto decoded = dataset::DecodeParams(
      std::string_view(reinterpret_cast<const char*>(params.result.data()), params.result.size()));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].name, "AROLE");
  EXPECT_THAT(dataset::DecodeParams(std::string_view(
                  reinterpret_cast<const char*>(service.AS_GetParams("dspUser", {}).result.data()),
                  service.AS_GetParams("dspUser", {}).result.size())),
              IsEmpty());

  // Read-only providers take no changes, whatever the change is.
  for (const char* provider : {"dspPrivileg", "dspUserRights", "dspDBA_USER", "dspUser4Role"}) {
    const auto fields = client.Records(provider, {{"AROLE", FieldType::Int32, I(1)}}).fields;
    std::vector<Value> row(fields.size(), kNull);
    EXPECT_THAT(FaultOf([&] { client.Apply(provider, DeltaBuilder(fields).Insert(row).Get()); }),
                HasSubstr("read-only"))
        << provider;
  }
  // Still the four privilege rows: the refused insert reached nothing.
  EXPECT_EQ(AsTable(client.Records("dspPrivileg")).size(), 4u);

  const std::string nothing;
  // Each case must end in a ServerFault with a non-empty text: an unknown provider, a missing
  // parameter, undecodable bytes, and the three operations the server does not offer.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"unknown provider", [&] { client.Records("dspNoSuch"); }},
      {"AROLE missing", [&] { client.Records("dspUser4Role"); }},
      {"bad delta bytes",
       [&] {
         service.AS_ApplyUpdates("dspRole", remoting::Bytes{1, 2, 3, 4}, 0, {});
       }},
      {"bad parameter bytes",
       [&] {
         service.AS_GetRecords("dspUser4Role", -1, 0, "", remoting::Bytes{9, 9, 9}, {});
       }},
      {"AS_DataRequest", [&] { service.AS_DataRequest("dspUser", {}); }},
      {"AS_RowRequest", [&] { service.AS_RowRequest("dspUser", {}, 0, {}); }},
      {"AS_Execute", [&] { service.AS_Execute("dspUser", "DROP TABLE USERS", {}, {}); }},
  };
  // FaultOf catches ServerFault only, so a case that broke the transport would fail the test
  // instead of passing as a refusal.
  for (const auto& [what, call] : refused) {
    const std::string fault = FaultOf(call);
    EXPECT_NE(fault, "<no fault>") << what;
    EXPECT_THAT(fault, Not(IsEmpty())) << what;
  }
  // Still serving, nothing lost.
  EXPECT_EQ(AsTable(client.Records("dspUser")).size(), 3u);
}

// --- apply and commit ------------------------------------------------------------------

TEST_F(ServiceTest, AnApplySequenceAsTheClientSendsItIsCommittedWhole) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  LogIn(client);
  // Reads each provider once for its field list, used as the shape of its delta.
  const auto fields = [&](const char* provider) { return client.Records(provider).fields; };
  const auto users = fields("dspUser");
  const auto roles = fields("dspRoles");
  const auto privilegs = fields("dspPrivilegs");
  const auto rights = fields("dspRights");
  const auto role = fields("dspRole");

  // Links come before the user and role rows they point to; the checks wait for commit.
  const std::vector<std::pair<std::string, dataset::Delta>> sends = {
      {"dspRights", DeltaBuilder(rights).Insert({I(4), I(2), I(5)}).Get()},
      {"dspRoles",
       DeltaBuilder(roles).Insert({I(5), I(10), I(5)}).Delete({I(1), I(1), I(1)}).Get()},
      {"dspUser", DeltaBuilder(users)
                      .Insert({I(10), S("dave"), S("Dave D"), kNull, I(0)})
                      .Modify({I(2), S("bob"), S("Bob B"), kNull, I(0)}, {{2, S("Robert B")}})
                      .Get()},
      {"dspPrivilegs", DeltaBuilder(privilegs).Insert({I(3), I(5), I(2)}).Get()},
      {"dspRole", DeltaBuilder(role).Insert({I(5), S("Auditors"), S("new")}).Get()},
  };
  // Each apply must be accepted whole: no error count and no refused rows.
  for (const auto& [provider, delta] : sends) {
    const auto applied = client.Apply(provider, delta);
    EXPECT_EQ(applied.error_count, 0) << provider;
    EXPECT_THAT(applied.answer.refused, IsEmpty()) << provider;
  }
  client.server->commit();

  Client other(server, Transport::kUdp);
  LogIn(other);
  // bob's NAME, field 2, is now Robert B, and dave (10) is the last row by ID.
  EXPECT_EQ(AsTable(other.Records("dspUser"))[1],
            (std::vector<std::string>{"2", "bob", "Robert B", "<null>", "0"}));
  EXPECT_EQ(AsTable(other.Records("dspUser")).back(),
            (std::vector<std::string>{"10", "dave", "Dave D", "<null>", "0"}));
  // Row 1 is gone and row 5 links user 10 to role 5.
  EXPECT_EQ(AsTable(other.Records("dspRoles")),
            (Table{{"2", "2", "1"}, {"3", "2", "2"}, {"4", "3", "2"}, {"5", "10", "5"}}));
  // dave reaches Sales at 2 through role 5: rights row {4, 2, 5} gives role 5 Sales, and privilegs
  // row {3, 5, 2} gives it ReadOnly.
  EXPECT_THAT(AsTable(other.Records("dspUserRights")),
              ::testing::Contains(ElementsAre("dave", "2", "Sales", "2")));
  // With her only role link deleted, alice reaches no database at all.
  EXPECT_THAT(
      AsTable(other.Records("dspUserRights")),
      Not(::testing::Contains(ElementsAre("alice", ::testing::_, ::testing::_, ::testing::_))));
  EXPECT_THAT(server.Log(), HasSubstr("commit of admin"));
}

TEST_F(ServiceTest, AFailingDeferredCheckCommitsNothingAndTellsWhy) {
  auto& server = Start();
  Client client(server, Transport::kHttp);
  LogIn(client);
  // The state before the failing work, for comparison from another session.
  const auto before = SessionStartData(client);
  const auto roles = client.Records("dspRoles").fields;
  const auto users = client.Records("dspUser").fields;

  // A link to a user that never arrives, next to a change that would be fine on its own.
  EXPECT_EQ(
      client.Apply("dspRoles", DeltaBuilder(roles).Insert({I(9), I(999), I(1)}).Get()).error_count,
      0);
  EXPECT_EQ(client
                .Apply("dspUser", DeltaBuilder(users)
                                      .Modify({I(1), S("alice"), S("Alice A"), kNull, I(0)},
                                              {{2, S("Alice Changed")}})
                                      .Get())
                .error_count,
            0);
  // The commit's fault names the failed check.
  const std::string fault = FaultOf([&] { client.server->commit(); });
  EXPECT_THAT(fault, HasSubstr("could not be saved"));
  EXPECT_THAT(fault, ::testing::AnyOf(HasSubstr("FOREIGN KEY"), HasSubstr("ROLES")));

  Client other(server, Transport::kTcp);
  LogIn(other);
  // alice's name change, fine on its own, was dropped with the bad link: the commit keeps all or
  // nothing.
  EXPECT_EQ(SessionStartData(other), before);
  // The session goes on and can save again.
  EXPECT_EQ(client
                .Apply("dspUser", DeltaBuilder(users)
                                      .Modify({I(1), S("alice"), S("Alice A"), kNull, I(0)},
                                              {{2, S("Alice Again")}})
                                      .Get())
                .error_count,
            0);
  client.server->commit();
  EXPECT_EQ(AsTable(other.Records("dspUser"))[0][2], "Alice Again");
}

TEST_F(ServiceTest, RollbackDropsEverythingSentSinceTheLastCommitAndTheSessionGoesOn) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  Client other(server, Transport::kHttp);
  LogIn(client);
  LogIn(other);
  // With nothing sent there is nothing to take back, and that is no error.
  EXPECT_NO_THROW(client.server->rollback());
  const auto before = SessionStartData(other);
  const auto role = client.Records("dspRole").fields;
  const auto users = client.Records("dspUser").fields;
  const auto alice = std::vector<Value>{I(1), S("alice"), S("Alice A"), kNull, I(0)};

  ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Pending"), kNull}).Get())
                .error_count,
            0);
  ASSERT_EQ(
      client.Apply("dspUser", DeltaBuilder(users).Modify(alice, {{2, S("Alice Pending")}}).Get())
          .error_count,
      0);
  // The sending session sees its own pending role (three rows) while the other still sees the
  // snapshot.
  EXPECT_EQ(AsTable(client.Records("dspRole")).size(), 3u);
  EXPECT_EQ(SessionStartData(other), before);

  client.server->rollback();
  // After the rollback the sending session's view is back to the snapshot.
  EXPECT_EQ(SessionStartData(client), before);
  // A commit after it finds nothing of the rolled-back rows.
  client.server->commit();
  EXPECT_EQ(SessionStartData(other), before);

  // The session goes on: the same rows sent again meet nothing of the first try, and save.
  ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Kept"), kNull}).Get())
                .error_count,
            0);
  ASSERT_EQ(client.Apply("dspUser", DeltaBuilder(users).Modify(alice, {{2, S("Alice Kept")}}).Get())
                .error_count,
            0);
  client.server->commit();
  // Rolling back after a commit takes nothing of it back.
  client.server->rollback();
  EXPECT_THAT(AsTable(other.Records("dspRole")).back(), ElementsAre("30", "Kept", "<null>"));
  EXPECT_EQ(AsTable(other.Records("dspUser"))[0][2], "Alice Kept");
  // The log line may be written after the answer, so the test waits for it instead of reading the
  // log once.
  EXPECT_TRUE(server.WaitForLog("rollback of admin")) << server.Log();
}

TEST_F(ServiceTest, ARowChangedBySomeoneElseIsRefusedNotOverwritten) {
  auto& server = Start();
  Client first(server, Transport::kTcp);
  Client second(server, Transport::kHttp);
  LogIn(first);
  LogIn(second);
  const auto users = first.Records("dspUser").fields;
  const auto roles = first.Records("dspRoles").fields;
  (void)second.Records("dspUser");  // both have read the same rows

  // The first session changes alice's NAME and removes roles row 4, carol's link to Writers, then
  // commits.
  ASSERT_EQ(first
                .Apply("dspUser", DeltaBuilder(users)
                                      .Modify({I(1), S("alice"), S("Alice A"), kNull, I(0)},
                                              {{2, S("Alice First")}})
                                      .Get())
                .error_count,
            0);
  ASSERT_EQ(
      first.Apply("dspRoles", DeltaBuilder(roles).Delete({I(4), I(3), I(2)}).Get()).error_count, 0);
  first.server->commit();

  // The second client still holds the old values; with no error limit every row is tried.
  const auto delta =
      DeltaBuilder(users)
          .Modify({I(1), S("alice"), S("Alice A"), kNull, I(0)}, {{2, S("Alice Second")}})
          .Modify({I(2), S("bob"), S("Bob B"), kNull, I(0)}, {{3, S("fine")}})
          .Get();
  // An error limit of -1 makes the server try every row: alice's change is refused and bob's is
  // applied.
  const auto applied = second.Apply("dspUser", delta, -1);
  EXPECT_EQ(applied.error_count, 1);
  ASSERT_EQ(applied.answer.refused.size(), 1u);
  // The refusal names the row it concerns by the row id from the delta.
  EXPECT_EQ(applied.answer.refused[0].row_id, delta.rows[0].row_id);
  EXPECT_THAT(applied.answer.refused[0].reason, HasSubstr("changed or removed by another user"));
  // Deleting the row the first session already deleted counts as an error too.
  const auto gone = second.Apply("dspRoles", DeltaBuilder(roles).Delete({I(4), I(3), I(2)}).Get());
  EXPECT_EQ(gone.error_count, 1);
  second.server->commit();

  // alice keeps the first session's name and bob gets the second session's comment: the refused
  // row did not overwrite anything.
  EXPECT_EQ(AsTable(first.Records("dspUser"))[0][2], "Alice First");
  EXPECT_EQ(AsTable(first.Records("dspUser"))[1][3], "fine");
}

TEST_F(ServiceTest, WithAnErrorLimitOfZeroTheFirstRefusedRowStopsTheRest) {
  auto& server = Start();
  Client client(server, Transport::kUdp);
  LogIn(client);
  const auto role = client.Records("dspRole").fields;
  // Row 2 reuses ID 1 (Readers), so its insert is refused as a duplicate key.
  const auto delta = DeltaBuilder(role)
                         .Insert({I(20), S("Fine"), kNull})
                         .Insert({I(1), S("Duplicate key"), kNull})
                         .Insert({I(21), S("Never tried"), kNull})
                         .Insert({I(22), S("Never tried either"), kNull})
                         .Get();
  // An error limit of 0 stops at the first refusal: row 1 is applied, row 2 refused, rows 3 and 4
  // are reported as not applied.
  const auto applied = client.Apply("dspRole", delta, 0);
  EXPECT_EQ(applied.error_count, 1);
  ASSERT_EQ(applied.answer.refused.size(), 1u);
  EXPECT_EQ(applied.answer.refused[0].row_id, delta.rows[1].row_id);
  EXPECT_THAT(applied.answer.not_applied, ElementsAre(delta.rows[2].row_id, delta.rows[3].row_id));
  client.server->commit();
  // Only row 20 was added next to Readers and Writers.
  EXPECT_EQ(
      AsTable(client.Records("dspRole")),
      (Table{{"1", "Readers", "<null>"}, {"2", "Writers", "may write"}, {"20", "Fine", "<null>"}}));
}

// --- one administrator's open changes and the others ------------------------------------

TEST_F(ServiceTest, OpenChangesMakeOneWriterWaitWhileReadersGoOnAndTheRestAreToldWhy) {
  // Two workers: one may wait for the turn to write, the other must stay free for readers.
  auto& server = Start({"--workers", "2", "--write-wait", "60", "--log-level", "debug"});
  // Four sessions: one holding the turn to write, one waiting for it, one told to give up, one
  // only reading.
  Client holder(server, Transport::kTcp);
  Client waiter(server, Transport::kHttp);
  Client refused(server, Transport::kTcp);
  Client reader(server, Transport::kUdp);
  for (Client* client : {&holder, &waiter, &refused, &reader}) {
    LogIn(*client);
  }
  const auto role = holder.Records("dspRole").fields;
  const auto insert = [&](std::int64_t id, const char* name) {
    return DeltaBuilder(role).Insert({I(id), S(name), kNull}).Get();
  };
  // The holder's pending insert takes the turn to write and keeps it until commit or rollback.
  ASSERT_EQ(holder.Apply("dspRole", insert(30, "Holder")).error_count, 0);

  std::atomic<bool> waiter_done{false};
  int waiter_errors = -1;
  // The waiter blocks inside Apply until the turn passes, so it runs on its own thread; its result
  // is read only after join.
  std::thread waiting([&] {
    waiter_errors = waiter.Apply("dspRole", insert(31, "Waiter")).error_count;
    waiter_done = true;
  });
  // Waiting for the log line makes sure the waiter is queued before the next writer tries.
  const bool waits = server.WaitForLog("waits for the turn to write");
  // Only one may wait: the next writer is told at once why its change was not saved.
  const std::string fault = FaultOf([&] { refused.Apply("dspRole", insert(32, "Refused")); });
  // Readers go on meanwhile, in their own sessions and on the waiting writer's server.
  const auto roles_seen = AsTable(reader.Records("dspRole")).size();
  const std::string name = reader.server->DBName();
  // Read before the commit, to show the waiter was still blocked while the reads were answered.
  const bool waiter_still_waiting = !waiter_done;
  // Committing hands the turn to the waiter, whose Apply then returns.
  holder.server->commit();  // the turn passes to the waiting writer
  waiting.join();

  EXPECT_TRUE(waits) << server.Log();
  EXPECT_EQ(fault, store::kAnotherAdministratorSavingText);
  EXPECT_EQ(roles_seen, 2u);
  EXPECT_EQ(name, "directory.sqlite");
  EXPECT_TRUE(waiter_still_waiting) << "the reads were answered only after the writer";
  EXPECT_EQ(waiter_errors, 0);
  waiter.server->commit();
  EXPECT_THAT(AsTable(reader.Records("dspRole")),
              ::testing::Contains(ElementsAre("30", "Holder", "<null>")));
  EXPECT_THAT(AsTable(reader.Records("dspRole")),
              ::testing::Contains(ElementsAre("31", "Waiter", "<null>")));
  // The refused writer can try again now, and its session is no worse for the refusal.
  refused.server->rollback();
  EXPECT_EQ(refused.Apply("dspRole", insert(32, "Refused")).error_count, 0);
  refused.server->commit();
}

TEST_F(ServiceTest, AWriterThatDoesNotGetItsTurnInTimeIsRefusedWithTheReason) {
  // A 0.2-second wait for the turn, so the second writer is refused quickly.
  auto& server = Start({"--write-wait", "0.2"});
  Client holder(server, Transport::kTcp);
  Client other(server, Transport::kTcp);
  LogIn(holder);
  LogIn(other);
  const auto role = holder.Records("dspRole").fields;
  ASSERT_EQ(holder.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Held"), kNull}).Get())
                .error_count,
            0);
  // Rows and accounts alike: whatever opens the transaction needs the turn.
  EXPECT_EQ(FaultOf([&] {
              other.Apply("dspRole", DeltaBuilder(role).Insert({I(31), S("Late"), kNull}).Get());
            }),
            store::kAnotherAdministratorSavingText);
  // Account work waits for the same turn, and is refused with the same text as a returned result,
  // not as a fault.
  EXPECT_EQ(other.server->CreateRDBMSUser("late_account", "late-pw"),
            store::kAnotherAdministratorSavingText);
  // Rolling back releases the turn, and the account the other session asked for is then created.
  holder.server->rollback();
  EXPECT_EQ(other.server->CreateRDBMSUser("late_account", "late-pw"), "");
  other.server->commit();
}

// --- sessions ending: what was not committed is gone ----------------------------------------

TEST_F(ServiceTest, DestroyDataModuleAndExpiryRollBack) {
  // Sessions idle for two seconds expire; the loop ends one session each way on the same server.
  auto& server = Start({"--session-timeout", "2"});
  for (const std::string ending : {"DestroyDataModule", "expiry"}) {
    SCOPED_TRACE(ending);
    Client client(server, Transport::kTcp);
    LogIn(client);
    const auto role = client.Records("dspRole").fields;
    // The account first: account work opens the transaction as a row does.
    const std::string account = ending == "expiry" ? "pending_expiry" : "pending_destroy";
    ASSERT_EQ(client.server->CreateRDBMSUser(account, "pending-pw"), "");
    ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Pending"), kNull}).Get())
                  .error_count,
              0);
    if (ending == "DestroyDataModule") {
      client.server->DestroyDataModule();
    } else {
      // Expiry happens in the server's own time; its log line shows it has happened.
      ASSERT_TRUE(server.WaitForLog("expired after being idle")) << server.Log();
    }
    // The ended session answers with the no-session text, whichever way it ended.
    EXPECT_EQ(FaultOf([&] { client.server->KeepAlive(); }), remoting::Dispatcher::kNoSession);

    // Nothing of it is left, and its lock is gone: another session can write the same row.
    Client other(server, Transport::kTcp);
    LogIn(other);
    EXPECT_EQ(AsTable(other.Records("dspRole")).size(), 2u);
    EXPECT_THAT(AccountsSeenBy(other), Not(::testing::Contains(account)));
    // ID 30 inserted by another session is accepted: the ended session's pending row and its hold
    // on writing are gone.
    ASSERT_EQ(other.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Other"), kNull}).Get())
                  .error_count,
              0);
    // Ending this session rolls back its insert and frees the turn to write, which the next pass's
    // account work needs.
    other.server->DestroyDataModule();
  }
}

TEST_F(ServiceTest, AServerThatDiesOrStopsMidTransactionKeepsNothingOfIt) {
  // Each pass starts a new server on the same store: first a kill that gives no chance to finish,
  // then an orderly stop.
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "kill -9" : "SIGTERM");
    auto& server = Start();
    Client client(server, Transport::kTcp);
    LogIn(client);
    const auto before = SessionStartData(client);
    const auto role = client.Records("dspRole").fields;
    const auto users = client.Records("dspUser").fields;
    // Account work first: it opens the transaction as a row does.
    ASSERT_EQ(client.server->CreateRDBMSUser("lost_account", "lost-pw"), "");
    // Changes the administrator's own password with an empty old one, pending like the rest.
    ASSERT_EQ(client.server->ChangePassword(kAdmin, "", "lost-admin-pw"), "");
    ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(40), S("Lost"), kNull}).Get())
                  .error_count,
              0);
    ASSERT_EQ(
        client
            .Apply("dspUser", DeltaBuilder(users)
                                  .Modify({I(2), S("bob"), S("Bob B"), kNull, I(0)}, {{4, I(-1)}})
                                  .Get())
            .error_count,
        0);
    const int status = server.Stop(signal);
    // A killed process reports minus its signal; SIGTERM must end with status 0.
    EXPECT_EQ(status, signal == SIGKILL ? -SIGKILL : 0) << server.Log();

    auto& restarted = Start();
    Client again(restarted, Transport::kTcp);
    // Logging in with the original password shows the password change was lost with the
    // transaction.
    LogIn(again);  // with the password from before the change
    EXPECT_EQ(SessionStartData(again), before);
    EXPECT_THAT(AccountsSeenBy(again), Not(::testing::Contains("lost_account")));
  }
}

// --- accounts ------------------------------------------------------------------------------

TEST_F(ServiceTest, AccountsAreCreatedOnceAndPasswordsChangeForTheNextLogin) {
  auto& server = Start();
  Client client(server, Transport::kHttp);
  LogIn(client);
  auto& service = *client.server;
  // The first creation of dave succeeds; the second, with any password, is refused.
  EXPECT_EQ(service.CreateRDBMSUser("dave", "dave-pw-1"), "");
  EXPECT_THAT(service.CreateRDBMSUser("dave", "other"), Not(IsEmpty()));
  // Each of these names is refused with a text, among them one holding SQL, an empty one and one
  // with a blank.
  for (const char* hostile : {"x\"; DROP TABLE USERS; --", "", "with blank", "pg_admin"}) {
    EXPECT_THAT(service.CreateRDBMSUser(hostile, "pw"), Not(IsEmpty())) << hostile;
  }
  // The new account is visible to its own session before any commit.
  EXPECT_THAT(AsTable(client.Records("dspDBA_USER")),
              ::testing::Contains(ElementsAre("dave", ::testing::_)));

  // An empty old password is accepted from an administrator's session; a name without an account
  // is refused.
  EXPECT_EQ(service.ChangePassword(kAdmin, "", "new-admin-pw"), "");
  EXPECT_THAT(service.ChangePassword("nobody-here", "", "x"), Not(IsEmpty()));
  // Account work belongs to the session's transaction: the next login sees it once it is
  // committed.
  service.commit();
  Client next(server, Transport::kTcp);
  // The old password no longer works after the commit, and the failure starts a hold-back for the
  // name, hence the wait in the next step.
  EXPECT_THAT(next.server->login(kAdmin, kAdminPassword, kAdminRole), Not(IsEmpty()));
  EXPECT_EQ(LogInAfterHoldBack(next, server, kAdmin, "new-admin-pw"), "");
  // The USERS table still answers with its three rows.
  EXPECT_EQ(AsTable(next.Records("dspUser")).size(), 3u);  // USERS survived the hostile name
  const std::string log = server.Log();
  // Neither the new passwords nor the original one appear in the log.
  for (const char* secret : {"dave-pw-1", "new-admin-pw", kAdminPassword}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

TEST_F(ServiceTest, AccountsAndPasswordsAreKeptByCommitAndUndoneByRollback) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  Client other(server, Transport::kHttp);
  LogIn(client);
  LogIn(other);
  // Another session tries a password the way an account's owner changes it: with the old
  // one. Its change is rolled back at once.
  const auto password_works = [&](const std::string& user, const std::string& password) {
    const std::string refusal = other.server->ChangePassword(user, password, "probe-pw");
    other.server->rollback();
    return refusal.empty();
  };

  ASSERT_EQ(client.server->CreateRDBMSUser("erin", "erin-pw-1"), "");
  EXPECT_THAT(AccountsSeenBy(client), ::testing::Contains("erin"));
  // Account creation is part of the session's transaction, so other sessions do not see it before
  // commit.
  EXPECT_THAT(AccountsSeenBy(other), Not(::testing::Contains("erin")));
  client.server->rollback();
  EXPECT_THAT(AccountsSeenBy(client), Not(::testing::Contains("erin")));
  // After the rollback the account is gone: neither its name nor its password is known.
  EXPECT_FALSE(password_works("erin", "erin-pw-1"));

  // The name is free again: an apply that failed can send the same account once more.
  ASSERT_EQ(client.server->CreateRDBMSUser("erin", "erin-pw-1"), "");
  client.server->commit();
  EXPECT_THAT(AccountsSeenBy(other), ::testing::Contains("erin"));
  EXPECT_TRUE(password_works("erin", "erin-pw-1"));

  // Both password changes are rolled back: erin keeps her first password and the administrator the
  // original one.
  ASSERT_EQ(client.server->ChangePassword("erin", "", "erin-pw-2"), "");
  ASSERT_EQ(client.server->ChangePassword(kAdmin, "", "admin-pw-2"), "");
  client.server->rollback();
  EXPECT_TRUE(password_works("erin", "erin-pw-1"));
  EXPECT_FALSE(password_works("erin", "erin-pw-2"));
  Client next(server, Transport::kUdp);
  EXPECT_EQ(next.server->login(kAdmin, kAdminPassword, kAdminRole), "");
  Client guesser(server, Transport::kUdp);
  // A separate client tries the rolled-back administrator password and is refused.
  EXPECT_THAT(guesser.server->login(kAdmin, "admin-pw-2", kAdminRole), Not(IsEmpty()));
}

// --- the audit trail ---------------------------------------------------------------------

// The lines `tovra-umserver audit` prints for the store, with `filters`.
std::vector<std::string> AuditLines(const std::string& store, const TempDir& dir,
                                    const std::vector<std::string>& filters = {}) {
  // Runs the audit command on the store; a non-zero exit is reported, and the lines of standard
  // output are returned in order.
  std::vector<std::string> args = {"--store", store, "audit"};
  args.insert(args.end(), filters.begin(), filters.end());
  const auto run = RunProgramForOutput(args, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A line of the trail without its time and commit number: "by USER from ADDRESS: CHANGE".
std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines) {
  // Keeps the text from the "by" of the first " by " on, dropping the time and commit number in
  // front; a line without " by " is kept whole.
  std::vector<std::string> rest;
  for (const auto& line : lines) {
    const auto by = line.find(" by ");
    rest.push_back(by == std::string::npos ? line : line.substr(by + 1));
  }
  return rest;
}

TEST_F(ServiceTest, CommitsAreAuditedWithTheClientsAddressAndTheAuditCommandPrintsThem) {
  auto& server = Start();
  Client client(server, Transport::kTcp);
  LogIn(client);
  const auto role = client.Records("dspRole").fields;
  const auto roles = client.Records("dspRoles").fields;
  const auto users = client.Records("dspUser").fields;

  // An Apply as the client sends it: the account first, then rows of each kind.
  ASSERT_EQ(client.server->CreateRDBMSUser("dave", "dave-secret-1"), "");
  ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(30), S("Auditors"), kNull}).Get())
                .error_count,
            0);
  ASSERT_EQ(client
                .Apply("dspUser",
                       DeltaBuilder(users)
                           .Insert({I(10), S("dave"), S("Dave D"), kNull, I(0)})
                           .Modify({I(2), S("bob"), S("Bob B"), kNull, I(0)}, {{2, S("Robert B")}})
                           .Get())
                .error_count,
            0);
  ASSERT_EQ(
      client.Apply("dspRoles", DeltaBuilder(roles).Delete({I(1), I(1), I(1)}).Get()).error_count,
      0);
  // Only the work up to this commit is kept: the failed commit, the rollback and the ended session
  // below add no lines.
  client.server->commit();

  // Work that does not commit leaves nothing: a failed commit, a rollback, a closed session.
  ASSERT_EQ(client.server->CreateRDBMSUser("lost_one", "lost-secret"), "");
  ASSERT_EQ(
      client.Apply("dspRoles", DeltaBuilder(roles).Insert({I(9), I(999), I(1)}).Get()).error_count,
      0);
  EXPECT_THAT(FaultOf([&] { client.server->commit(); }), HasSubstr("could not be saved"));
  ASSERT_EQ(client.Apply("dspRole", DeltaBuilder(role).Insert({I(31), S("Lost"), kNull}).Get())
                .error_count,
            0);
  client.server->rollback();
  // A pending password change for dave, dropped when the session ends.
  ASSERT_EQ(client.server->ChangePassword("dave", "", "lost-secret"), "");
  client.server->DestroyDataModule();

  // The same administrator on another machine: the trail names the address each commit
  // came from.
  RawTcpClient elsewhere(server.TcpPort(), "127.0.0.2");
  const std::string id = RawTcpClient::NewClientId();
  ASSERT_EQ(ResultOf(elsewhere.Send(RawTcpClient::Login(id, 1, kAdmin, kAdminPassword))), "");
  // The call's values are set by hand under the parameter names the server expects.
  auto change = RawTcpClient::ServiceCall("ChangePassword", id, 2);
  change.values = {{"UserName", std::string("dave")},
                   {"oldPassword", std::string()},
                   {"newPassword", std::string("dave-secret-2")}};
  ASSERT_EQ(ResultOf(elsewhere.Send(change)), "");
  ASSERT_FALSE(elsewhere.Send(RawTcpClient::ServiceCall("commit", id, 3)).fault);
  // The audit command is run only after the server logged the commit.
  ASSERT_TRUE(server.WaitForLog("commit of admin from 127.0.0.2"));

  const auto lines = AuditLines(store_, dir_);
  // Null fields are left out of an insert (ROLE's COMMENT_, USERS's COMMENT_), a modify shows old
  // and new values, and account lines carry no password.
  EXPECT_THAT(
      WithoutTimes(lines),
      ElementsAre("by admin from 127.0.0.1: account-created dave",
                  R"(by admin from 127.0.0.1: insert ROLE 30 {"ID":30,"BEZ":"Auditors"})",
                  "by admin from 127.0.0.1: insert USERS 10 "
                  R"({"ID":10,"USERNAME":"dave","NAME":"Dave D","Flags":0})",
                  R"(by admin from 127.0.0.1: modify USERS 2 {"NAME":["Bob B","Robert B"]})",
                  R"(by admin from 127.0.0.1: delete ROLES 1 {"ID":1,"ORIG_ID":1,"ROLE_ID":1})",
                  "by admin from 127.0.0.2: password-changed dave"));
  ASSERT_EQ(lines.size(), 6u);
  // Each line starts with a UTC time in milliseconds and the commit number.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                "[0-9]{2}\\.[0-9]{3}Z commit [0-9]+ by .*"));
  for (const auto& line : lines) {
    // The passwords used here all contain "secret"; none of them may appear in the trail.
    EXPECT_THAT(line, Not(HasSubstr("secret")));
  }

  // The filters, alone and together.
  const auto second_commit_time = lines[5].substr(0, lines[5].find(' '));
  ASSERT_LT(lines[4].substr(0, lines[4].find(' ')), second_commit_time);
  const struct {
    std::vector<std::string> filters;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--table", "users"}, {lines[2], lines[3]}},
      {{"--table", "ROLES"}, {lines[4]}},
      {{"--user", "admin"}, lines},
      {{"--user", "nobody"}, {}},
      {{"--since", "2000-01-01"}, lines},
      {{"--since", "9999-12-31T23:59"}, {}},
      {{"--since", second_commit_time}, {lines[5]}},
      {{"--since", "2000-01-01T00:00:00+02:00", "--user", "admin", "--table", "Role"}, {lines[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filters));
    EXPECT_EQ(AuditLines(store_, dir_, c.filters), c.lines);
  }
  // A time it cannot read is refused with what to give instead.
  const auto bad = RunProgramForOutput({"--store", store_, "audit", "--since", "31.12.2024"}, dir_);
  EXPECT_NE(bad.status, 0);
  EXPECT_THAT(bad.err, HasSubstr("give a date such as 2024-05-01"));
  EXPECT_THAT(bad.out, IsEmpty());
  // A store without a directory has no trail to show, and says so.
  const auto empty = RunProgramForOutput(
      {"--store", "sqlite:" + (dir_.Path() / "empty.sqlite").string(), "audit"}, dir_);
  EXPECT_EQ(empty.status, 1);
  EXPECT_THAT(empty.err, HasSubstr("holds no directory yet"));
}

TEST(DemoTest, TheFirstStartCreatesTheDemoAndShowsItsPasswordOnce) {
  TempDir dir;
  const std::string store = "sqlite:" + (dir.Path() / "demo.sqlite").string();
  std::string password;
  {
    ServerProcess server({"--store", store, "--demo"}, dir.Path() / "first.log");
    // The first start prints exactly one line, the one holding the demo password.
    ASSERT_EQ(server.Lines().size(), 1u);
    const std::string& line = server.Lines()[0];
    const auto start = line.find("password \"");
    ASSERT_NE(start, std::string::npos) << line;
    // Skips the 10 characters of `password "` and takes everything up to the next double quote.
    password = line.substr(start + 10, line.find('"', start + 10) - start - 10);
    Client client(server, Transport::kHttp);
    ASSERT_EQ(client.server->login("admin", password, kAdminRole), "");
    // The demo holds more users than the three of the test fixture.
    EXPECT_GT(client.Records("dspUser").rows.size(), 3u);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
  // A second start on the same store prints nothing and keeps the password from the first.
  ServerProcess again({"--store", store, "--demo"}, dir.Path() / "second.log");
  EXPECT_THAT(again.Lines(), IsEmpty());
  Client client(again, Transport::kTcp);
  EXPECT_EQ(client.server->login("admin", password, kAdminRole), "");
}

TEST(ProgramTest, RefusesAStoreWithoutDirectoryAndAnArgumentPassword) {
  TempDir dir;
  const std::string store = "sqlite:" + (dir.Path() / "empty.sqlite").string();
  // Serving from a store without a directory exits with status 2.
  EXPECT_EQ(RunProgram({"--store", store, "--http", "0", "--tcp", "off", "--udp", "off"},
                       dir.Path() / "serve.log"),
            2);
  // init takes no password on the command line, and no empty one on standard input.
  EXPECT_NE(RunProgram({"--store", store, "init", "--password", "x"}, dir.Path() / "a.log"), 0);
  // The password comes from standard input; an empty line is refused like a password on the
  // command line.
  EXPECT_NE(
      RunProgram({"--store", store, "init"}, dir.Path() / "b.log", std::chrono::seconds(30), "\n"),
      0);
  // With a password on standard input, init succeeds and creates the administrator under the name
  // given by --admin.
  EXPECT_EQ(RunProgram({"--store", store, "init", "--admin", "root"}, dir.Path() / "c.log",
                       std::chrono::seconds(30), "from-stdin\n"),
            0);
  ServerProcess server({"--store", store}, dir.Path() / "server.log");
  Client client(server, Transport::kTcp);
  // The new administrator logs in with the password read at init.
  EXPECT_EQ(client.server->login("root", "from-stdin", kAdminRole), "");
}

}  // namespace
}  // namespace tovra::umserver::testing
