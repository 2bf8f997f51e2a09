/*
 * Drives the Dispatcher through a small test service whose operations log in, answer, fail, block
 * or log out. Requests reach it either through an InProcessChannel, which can send each call
 * several times to imitate a client's retries, or through Dispatcher::Handle with sealed bytes.
 * The Handle route can carry an origin address and an answer callback. Sessions live in a
 * SessionStore whose end hook counts rollbacks through the Connection each login attaches. The
 * tests cover routing and fault texts, the session policy, escaping of client text in logs,
 * running a repeated request only once, expiry, limits on sessions and on calls without a session,
 * a separate lane for slow operations, and which answers are kept for retries.
 */
#include "remoting/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "in_process_channel.h"
#include "remoting/errors.h"
#include "remoting/log.h"
#include "test_threads.h"

namespace tovra::remoting {
namespace {

using testing::Event;
using ::testing::HasSubstr;
using testing::InProcessChannel;
using testing::SetOnExit;
using testing::Worker;
using namespace std::chrono_literals;

// What a service keeps per session; counts how often sessions were rolled back.
struct Connection : SessionData {
  // Set from the login's UserName and returned by Whoami.
  std::string user;
  // Points at TestService::rollbacks; the end hook increments through it, so it has to be set
  // before the session is opened.
  std::atomic<int>* rollbacks = nullptr;
};

// A small service: login opens a session, the rest need one.
struct TestService {
  // IdleSessionsExpireThroughTheEndHook relies on this hour being shorter than the two hours it
  // moves the clock forward.
  SessionStore sessions{1h};
  // Members are built in declaration order, so the store already exists when the dispatcher takes
  // it.
  Dispatcher dispatcher{sessions};
  // Counts the runs of Count and Hold; tests compare it with the number of calls to prove a retry
  // did not run again.
  std::atomic<int> runs{0};
  std::atomic<int> rollbacks{0};
  // "Hold" sets `held` once it runs, then waits for `release`: a test decides when it ends.
  Event held;
  Event release;

  TestService() {
    // Only sessions carrying a Connection are counted, and only a successful login attaches one.
    sessions.SetEndHook([this](Session& session) {
      if (auto* connection = session.DataAs<Connection>())
        ++*connection->rollbacks;
    });
    // A wrong password writes a result but opens nothing, so the session store keeps no record for
    // that client.
    Add("login", SessionPolicy::kNone, [this](CallContext& context) {
      if (context.GetCall().String("Password") != "secret") {
        context.WriteString("Result", "wrong password");
        return;
      }
      auto connection = std::make_unique<Connection>();
      connection->user = context.GetCall().String("UserName");
      connection->rollbacks = &rollbacks;
      // The data is attached before Open, so every open session here has a Connection when Whoami
      // reads it.
      context.GetSession().SetData(std::move(connection));
      context.GetSession().Open();
      context.WriteString("Result", "");
    });
    Add("Whoami", SessionPolicy::kRequired, [](CallContext& context) {
      context.WriteString("Result", context.GetSession().DataAs<Connection>()->user);
    });
    Add("Count", SessionPolicy::kRequired,
        [this](CallContext& context) { context.WriteInt32("Result", ++runs); });
    Add("Hold", SessionPolicy::kRequired, [this](CallContext& context) {
      held.Set();
      // If the wait gives up, the throw turns the call into a fault instead of a result.
      if (!release.WaitFor()) {
        throw std::runtime_error("Hold was never released");
      }
      context.WriteInt32("Result", ++runs);
    });
    Add("Fail", SessionPolicy::kRequired, [](CallContext&) -> void {
      // The quotes inside the text check that an operation's exception reaches the client word for
      // word.
      throw std::runtime_error("Row refused: duplicate key value violates \"user_pkey\"");
    });
    Add("Logout", SessionPolicy::kRequired, [](CallContext& context) { context.EndSession(); });
  }

  // Every operation is registered under the same library and service, the ones Client::Call uses
  // by default.
  void Add(const char* name, SessionPolicy policy, Operation run) {
    dispatcher.Register("TestLibrary", "TestService", name, std::move(run), policy);
  }
};

// A client of the test service over an in-process channel.
struct Client {
  // With sends_per_call above one, each message goes out that many times, imitating a client's
  // retries.
  InProcessChannel channel;
  // The message keeps the client id, so each Client has its own session, as RoutesAndReports and
  // the stranger in the next test show.
  BinMessage message;

  explicit Client(TestService& service, int sends_per_call = 1)
      : channel(service.dispatcher.Handler(), sends_per_call) {}

  void Call(const char* operation, std::vector<NamedValue> values = {},
            const char* library = "TestLibrary") {
    message.Initialize(library, "TestService", operation);
    for (const auto& value : values)
      message.WriteString(value.name, std::get<std::string>(value.value));
    channel.Dispatch(message);
  }
  std::string Login(const char* password = "secret") {
    Call("login", {{"UserName", std::string("admin")}, {"Password", std::string(password)}});
    // An empty Result means success; a failed login writes "wrong password".
    return message.ReadString("Result");
  }
};

// Gives the text of a ServerFault, or "(no fault)" when the call succeeds; any other exception
// passes through to the test.
std::string FaultOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ServerFault& fault) {
    return fault.what();
  }
  return "(no fault)";
}

TEST(Dispatcher, RoutesAndReportsFaultsWithTheServersText) {
  TestService service;
  Client client(service);
  EXPECT_EQ(client.Login("wrong"), "wrong password");
  EXPECT_EQ(client.Login(), "");
  client.Call("Whoami");
  EXPECT_EQ(client.message.ReadString("Result"), "admin");
  // A client that knows only the service's name reaches it too.
  client.Call("Whoami", {}, "");
  EXPECT_EQ(client.message.ReadString("Result"), "admin");

  EXPECT_EQ(FaultOf([&] { client.Call("Fail"); }),
            "Row refused: duplicate key value violates \"user_pkey\"");
  EXPECT_EQ(FaultOf([&] { client.Call("Nope"); }),
            "The service TestService has no operation \"Nope\".");
  EXPECT_EQ(FaultOf([&] { client.Call("Whoami", {}, "OtherLibrary"); }),
            "The server has no service \"TestService\" in library \"OtherLibrary\".");
  // A fault does not end the session.
  client.Call("Whoami");
  EXPECT_EQ(client.message.ReadString("Result"), "admin");
}

TEST(Dispatcher, OperationsThatNeedASessionAreRefusedWithoutOne) {
  TestService service;
  Client client(service);
  EXPECT_EQ(FaultOf([&] { client.Call("Whoami"); }), Dispatcher::kNoSession);
  EXPECT_EQ(client.Login("wrong"), "wrong password");
  EXPECT_EQ(FaultOf([&] { client.Call("Whoami"); }), Dispatcher::kNoSession);
  // Zero runs shows the refusal came before any operation ran.
  EXPECT_EQ(service.runs, 0);

  // Another message object is another client: it does not share the first one's session.
  EXPECT_EQ(client.Login(), "");
  Client stranger(service);
  EXPECT_EQ(FaultOf([&] { stranger.Call("Count"); }), Dispatcher::kNoSession);
  EXPECT_EQ(service.runs, 0);

  // The client tells this refusal from every other fault by its type; an operation's own
  // fault stays a plain one.
  EXPECT_THROW(stranger.Call("Count"), NoSessionFault);
  client.Call("Logout");
  EXPECT_THROW(client.Call("Whoami"), NoSessionFault);
  EXPECT_EQ(client.Login(), "");
  // The no-session refusal is also caught as a ServerFault by FaultOf, so its narrower handler
  // must come before the ServerFault handler.
  try {
    client.Call("Fail");
    ADD_FAILURE() << "no fault";
  } catch (const NoSessionFault&) {
    ADD_FAILURE() << "an operation's fault was taken for a lost session";
  } catch (const ServerFault&) {
  }
}

TEST(Dispatcher, RefusalsWithoutASessionAreLoggedWithTheClientsTextEscaped) {
  std::vector<std::string> log;
  // The sink captures log by reference, so it is reset before the test ends and log goes out of
  // scope.
  SetLogSink([&](LogLevel, std::string_view text) { log.emplace_back(text); });
  TestService service;
  Client client(service);
  client.message.Initialize("TestLibrary", "TestService\nforged", "Who\x1b[2Jami");
  // A well-formed UUID, so the request gets past the client id check and the fault comes from the
  // forged names.
  client.message.SetClientId("0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d99");
  // An unknown operation: its name comes back made safe.
  try {
    client.channel.Dispatch(client.message);
    ADD_FAILURE() << "no fault";
  } catch (const ServerFault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr("TestService\\x0aforged"));
  }
  // The unknown service adds no log line, so this refusal is log[0].
  EXPECT_EQ(FaultOf([&] { client.Call("Whoami"); }), Dispatcher::kNoSession);
  // A client id that is no UUID is refused before anything else; the log shows it escaped.
  client.message.SetClientId("forged\nline");
  EXPECT_THAT(FaultOf([&] { client.Call("Whoami"); }), HasSubstr("client id is not valid"));
  // Two lines remain: the missing session and the bad client id.
  SetLogSink(nullptr);

  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], HasSubstr("TestService.Whoami"));
  EXPECT_THAT(log[0], HasSubstr("no session"));
  EXPECT_THAT(log[1], HasSubstr("forged\\x0aline"));
  EXPECT_THAT(log[1], HasSubstr("not a UUID"));
  // Neither the raw line break nor the escape character may reach a log line; both must appear as
  // \x0a style escapes.
  for (const auto& line : log) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

TEST(Dispatcher, ARepeatedRequestRunsOnceAndGetsTheSameAnswer) {
  TestService service;
  // Three sends for every call: login plus two Counts make 3 × 3 = 9 exchanges but only 2 runs.
  Client client(service, /*sends_per_call=*/3);
  EXPECT_EQ(client.Login(), "");
  client.Call("Count");
  EXPECT_EQ(client.message.ReadInt32("Result"), 1);
  client.Call("Count");
  EXPECT_EQ(client.message.ReadInt32("Result"), 2);
  EXPECT_EQ(service.runs, 2);
  EXPECT_EQ(client.channel.Exchanges(), 9);
  // A retried login did not run twice either: still one session with one connection.
  EXPECT_EQ(service.sessions.Size(), 1u);
}

TEST(Dispatcher, ARetryArrivingDuringTheFirstRunWaitsForIt) {
  TestService service;
  Client client(service);
  EXPECT_EQ(client.Login(), "");

  client.message.Initialize("TestLibrary", "TestService", "Hold");
  // The same sealed bytes are handed to Handle twice, so the second is a retry of the first rather
  // than a new request.
  const Bytes request = Seal(client.message.Serialize(), {MessageKind::kBin, false, Cipher::kNone});
  // The session is looked up by the client id the login left in the message.
  const auto session = service.sessions.Find(client.message.ClientId());
  ASSERT_TRUE(session);
  std::optional<Bytes> answers[2];
  std::atomic<bool> retry_answered{false};
  std::optional<Worker> first, retry;
  // Declared before the workers, so Hold is released even if an ASSERT below returns early, and
  // Join cannot hang.
  SetOnExit release(service.release);  // before the workers are joined, whatever happens
  first.emplace([&] { answers[0] = service.dispatcher.Handle(request); });
  ASSERT_TRUE(service.held.WaitFor()) << "the first run did not start";

  // The first run is certainly busy now. A request touches its session before it waits for
  // the session's call lock, so a new time stamp says the retry has arrived.
  const auto before_retry = session->LastSeen();
  retry.emplace([&] {
    answers[1] = service.dispatcher.Handle(request);
    retry_answered = true;
  });
  // Polls the time stamp, which changes as soon as the retry touches the session, even though its
  // call is still waiting.
  ASSERT_TRUE(testing::WaitUntil([&] { return session->LastSeen() != before_retry; }))
      << "the retry never reached the session";
  // Had the retry run on its own, it would already have answered while Hold was still blocked.
  EXPECT_FALSE(retry_answered) << "the retry was answered while the first run was busy";
  service.release.Set();
  first->Join();
  retry->Join();

  // One run, and both answers carry its result 1.
  EXPECT_EQ(service.runs, 1);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    client.message.ReadResponse(Open(*answer).payload);
    EXPECT_EQ(client.message.ReadInt32("Result"), 1);
  }
}

TEST(Dispatcher, ALateCopyOfAnEarlierRequestIsNotRunAgain) {
  TestService service;
  Client client(service);
  EXPECT_EQ(client.Login(), "");
  client.message.Initialize("TestLibrary", "TestService", "Count");
  // This copy is sealed before the next Call initializes the message again, so it stays the
  // earlier request.
  const Bytes early = Seal(client.message.Serialize(), {MessageKind::kBin, false, Cipher::kNone});
  ASSERT_TRUE(service.dispatcher.Handle(early));
  // The fresh Initialize makes this a new request, so it runs: two runs in all.
  client.Call("Count");
  ASSERT_EQ(service.runs, 2);

  // Resending the first request after a newer one is refused with a fault instead of running a
  // third time.
  const std::optional<Bytes> late = service.dispatcher.Handle(early);
  ASSERT_TRUE(late);
  const Answer answer = BinMessage().DecodeAnswer(Open(*late).payload, {});
  ASSERT_TRUE(answer.fault);
  EXPECT_THAT(*answer.fault, HasSubstr("not run again"));
  EXPECT_EQ(service.runs, 2);
}

TEST(Dispatcher, EndingASessionRollsBackAndKeepsTheAnswerForRetries) {
  TestService service;
  Client client(service, /*sends_per_call=*/2);
  EXPECT_EQ(client.Login(), "");
  // Sends go out twice, so the second Logout meets an already ended session and must get the kept
  // answer.
  client.Call("Logout");  // sent twice: the retry gets the cached answer, not "no session"
  // One rollback for the two sends: the ended session is not ended again.
  EXPECT_EQ(service.rollbacks, 1);
  EXPECT_EQ(FaultOf([&] { client.Call("Whoami"); }), Dispatcher::kNoSession);
  // Logging in again opens a fresh session on the same client id.
  EXPECT_EQ(client.Login(), "");
  client.Call("Whoami");
  EXPECT_EQ(client.message.ReadString("Result"), "admin");
}

TEST(Dispatcher, IdleSessionsExpireThroughTheEndHook) {
  TestService service;
  Client idle(service);
  Client active(service);
  Client never_logged_in(service);
  EXPECT_EQ(idle.Login(), "");
  EXPECT_EQ(active.Login(), "");
  EXPECT_EQ(never_logged_in.Login("wrong"), "wrong password");
  // The failed login left no record behind.
  EXPECT_EQ(service.sessions.Size(), 2u);

  const auto now = Session::Clock::now();
  // At the current time neither session has been idle long enough.
  EXPECT_EQ(service.sessions.ExpireIdle(now), 0u);
  // Two hours past both logins exceeds the hour the store was built with, so both sessions expire.
  EXPECT_EQ(service.sessions.ExpireIdle(now + 2h), 2u);
  EXPECT_EQ(service.rollbacks, 2) << "only open sessions are rolled back";
  EXPECT_EQ(FaultOf([&] { idle.Call("Whoami"); }), Dispatcher::kNoSession);
  EXPECT_EQ(service.sessions.Size(), 0u);

  // A session whose call is running is not idle, however old its last call.
  EXPECT_EQ(active.Login(), "");
  {
    std::optional<Worker> held;
    SetOnExit release(service.release);
    held.emplace([&] { active.Call("Hold"); });
    ASSERT_TRUE(service.held.WaitFor()) << "the call did not start";
    // Two hours ahead would expire an idle session, but the running Hold keeps this one.
    EXPECT_EQ(service.sessions.ExpireIdle(Session::Clock::now() + 2h), 0u);
    service.release.Set();
    held->Join();
  }
  // The first run of Hold in this service, so runs went from 0 to 1.
  EXPECT_EQ(active.message.ReadInt32("Result"), 1);

  // Shutdown ends what is left.
  service.sessions.EndAll();
  EXPECT_EQ(service.rollbacks, 3);
}

TEST(Dispatcher, AFullStoreRefusesNewClientsButKeepsTheOldOnes) {
  // One session at most, so any second client is turned away.
  SessionStore sessions(1h, /*max_sessions=*/1);
  Dispatcher dispatcher(sessions);
  dispatcher.Register(
      "L", "S", "login", [](CallContext& c) { c.GetSession().Open(); }, SessionPolicy::kNone);
  InProcessChannel first_channel(dispatcher.Handler()), second_channel(dispatcher.Handler());
  BinMessage first, second;
  first.Initialize("L", "S", "login");
  first_channel.Dispatch(first);
  second.Initialize("L", "S", "login");
  try {
    second_channel.Dispatch(second);
    ADD_FAILURE() << "a second session was created";
  } catch (const ServerFault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr("too many sessions"));
  }
  // The first client logs in again on its existing session, which still fits under the limit.
  first.Initialize("L", "S", "login");
  first_channel.Dispatch(first);
}

TEST(Dispatcher, UnreadableRequestsGetAFaultWhenOneCanBeSealed) {
  std::vector<std::string> log;
  SetLogSink([&](LogLevel, std::string_view text) { log.emplace_back(text); });
  TestService service;

  // Bytes that cannot be read as an envelope get no answer at all, as nothing can be sealed back.
  EXPECT_EQ(service.dispatcher.Handle(Bytes{1, 2, 3}), std::nullopt);

  // The header is good, the payload damaged: the fault comes back in the request's settings.
  const EnvelopeSettings settings{MessageKind::kPost, true, Cipher::kBlowfish};
  // Sealed with Blowfish and a checksum, so the answer can be checked for the same settings.
  Bytes damaged = Seal(Bytes(100, 'a'), settings);
  damaged[19] ^= 1;
  const std::optional<Bytes> answer = service.dispatcher.Handle(damaged);
  ASSERT_TRUE(answer);
  const Opened opened = Open(*answer);
  // The fault is sealed in the request's own settings so the client can open it.
  EXPECT_EQ(opened.settings, settings);
  PostMessage message;
  message.Initialize("TestLibrary", "TestService", "Whoami");
  try {
    message.ReadResponse(opened.payload);
    ADD_FAILURE() << "no fault";
  } catch (const ServerFault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr("could not read the request: CRC mismatch"));
  }

  // A good envelope around a payload that is no call.
  const std::optional<Bytes> not_a_call =
      service.dispatcher.Handle(Seal(Bytes{'x', '=', '1'}, settings));
  ASSERT_TRUE(not_a_call);
  EXPECT_TRUE(PostMessage().DecodeAnswer(Open(*not_a_call).payload, {}).fault);
  // Its reason quotes the request, decoded: a line break there cannot forge a log line.
  const std::string forged = "%0AFORGED=1";
  const std::optional<Bytes> forging =
      service.dispatcher.Handle(Seal(Bytes(forged.begin(), forged.end()), settings));
  ASSERT_TRUE(forging);
  EXPECT_THAT(PostMessage().DecodeAnswer(Open(*forging).payload, {}).fault.value_or(""),
              HasSubstr("\\x0aFORGED"));

  SetLogSink(nullptr);
  // One line for each unreadable request handled above; the fourth is the forging one.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_THAT(log[3], HasSubstr("\\x0aFORGED"));
  EXPECT_EQ(log[3].find('\n'), std::string::npos);
}

TEST(Dispatcher, ConcurrentClientsEachKeepTheirOwnSession) {
  TestService service;
  std::list<Worker> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // Each thread makes its own Client, so eight sessions run at once, each calling Whoami 50
    // times.
    threads.emplace_back([&] {
      Client client(service);
      if (client.Login() != "")
        ++failures;
      for (int i = 0; i < 50; ++i) {
        client.Call("Whoami");
        if (client.message.ReadString("Result") != "admin")
          ++failures;
      }
      client.Call("Logout");
    });
  }
  for (auto& thread : threads)
    EXPECT_NO_THROW(thread.Join());
  EXPECT_EQ(failures, 0);
  // Each thread logs out, so each of the eight sessions is rolled back once.
  EXPECT_EQ(service.rollbacks, 8);
}

// --- what a stranger can make the server keep -------------------------------------------

// The sealed request of `message` after Initialize and its writes.
Bytes Sealed(Message& message) {
  // Sealed without encryption, in the envelope kind that belongs to the message type.
  return Seal(message.Serialize(), {message.Kind(), false, Cipher::kNone});
}

// What the dispatcher answers `request` from `origin` with, decoded; nullopt while the
// answer has not come (it will come through the lane).
struct Answered {
  // Guards sealed, since the callback may run on another thread while the test reads it.
  std::mutex mutex;
  std::optional<Bytes> sealed;
  Event came;
};

// The origin gives the address with a port appended; the callback stores the sealed answer and
// sets came, and a nullopt answer is kept as is.
void HandleFrom(Dispatcher& dispatcher, const Bytes& request, const std::string& address,
                const std::shared_ptr<Answered>& answered) {
  dispatcher.Handle(request, RequestOrigin{address, address + ":1"},
                    [answered](std::optional<Bytes> sealed) {
                      {
                        std::lock_guard lock(answered->mutex);
                        answered->sealed = std::move(sealed);
                      }
                      answered->came.Set();
                    });
}

// Throws when the callback delivered nullopt, which tells a dropped request apart from a fault.
Answer Decoded(Answered& answered) {
  std::lock_guard lock(answered.mutex);
  if (!answered.sealed) {
    throw std::runtime_error("the request was dropped");
  }
  return BinMessage().DecodeAnswer(Open(*answered.sealed).payload, {});
}

TEST(Dispatcher, OnlyUuidsAreClientIds) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d99", true},
      {"0B6F1C52-3F8E-4D55-9A4B-7C3E2F1A0D99", true},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16), true},
      {"", false},
      {"0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d9", false},    // 35 characters
      {"0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d99a", false},  // 37
      {"{0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d9}", false},  // braces
      {"0b6f1c52x3f8e-4d55-9a4b-7c3e2f1a0d99", false},   // no dash
      {"0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0g99", false},   // not hexadecimal
      {"0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0\n99", false},  // a line break
      {std::string(15, 'x'), false},
      {std::string(17, 'x'), false},
  };
  for (const auto& c : cases) {
    // The logged form of each id is printed with a failure, so a line break in an id cannot break
    // the test output.
    EXPECT_EQ(Dispatcher::IsClientId(c.id), c.valid) << Dispatcher::LoggedClientId(c.id);
  }
  // The sixteen raw bytes are logged as 32 lowercase hex digits.
  EXPECT_EQ(Dispatcher::LoggedClientId(cases[2].id), "000102030405060708090a0b0c0d0e0f");
}

TEST(Dispatcher, ABadClientIdIsRefusedBeforeAnythingIsKept) {
  TestService service;
  Client client(service);
  // An 8 MiB id, checked for size limits on both the answer and the store.
  const std::string huge(8 << 20, 'x');
  for (const std::string& id : {std::string("forged"), huge}) {
    client.message.SetClientId(id);
    client.message.Initialize("TestLibrary", "TestService", "login");
    client.message.WriteString("UserName", "admin");
    client.message.WriteString("Password", "secret");
    const std::optional<Bytes> answer = service.dispatcher.Handle(Sealed(client.message));
    ASSERT_TRUE(answer);
    // A long id is not sent back: the answer stays small.
    EXPECT_LT(answer->size(), 400u);
    const Answer decoded = BinMessage().DecodeAnswer(Open(*answer).payload, {});
    ASSERT_TRUE(decoded.fault);
    EXPECT_THAT(*decoded.fault, HasSubstr("must be a UUID"));
    // Only an id of at most 64 characters is echoed; the 8 MiB one comes back empty.
    EXPECT_EQ(decoded.client_id, id.size() <= 64 ? id : std::string());
  }
  // Neither login opened a session, even though the password was right.
  EXPECT_EQ(service.sessions.Size(), 0u);
}

TEST(Dispatcher, FailedLoginsKeepNoRecordSoTheyCannotFillTheStore) {
  SessionStore sessions(1h, /*max_sessions=*/2);
  Dispatcher dispatcher(sessions);
  dispatcher.Register(
      "L", "S", "login",
      [](CallContext& c) {
        if (c.GetCall().String("Password") == "secret") {
          c.GetSession().Open();
        }
      },
      SessionPolicy::kNone);
  // Every failed login is sent twice, so the test also covers retries of a failed login.
  InProcessChannel channel(dispatcher.Handler(), /*sends_per_call=*/2);
  const auto login = [&](BinMessage& message, const char* password) {
    message.Initialize("L", "S", "login");
    message.WriteString("Password", password);
    channel.Dispatch(message);
  };
  for (int i = 0; i < 50; ++i) {
    BinMessage stranger;
    login(stranger, "guess");
  }
  // Fifty failed guesses left no session behind, so both real logins still fit under the limit of
  // two.
  EXPECT_EQ(sessions.Size(), 0u);
  BinMessage first, second;
  EXPECT_NO_THROW(login(first, "secret"));
  EXPECT_NO_THROW(login(second, "secret"));
  EXPECT_EQ(sessions.Size(), 2u);
}

TEST(Dispatcher, CallsWithoutASessionAreCountedPerAddress) {
  std::vector<std::string> log;
  SetLogSink([&](LogLevel level, std::string_view text) {
    if (level >= LogLevel::kWarning)
      log.emplace_back(text);
  });
  DispatcherOptions options;
  options.admission.burst = 3;
  // A rate of zero means no allowance comes back, so the burst of three is all an address gets.
  options.admission.per_second = 0;  // nothing comes back while the test runs
  SessionStore sessions(1h);
  Dispatcher dispatcher(sessions, options);
  dispatcher.Register(
      "L", "S", "login", [](CallContext& c) { c.GetSession().Open(); }, SessionPolicy::kNone);
  dispatcher.Register("L", "S", "Ping", [](CallContext& c) { c.WriteString("Result", "pong"); });
  const auto call = [&](BinMessage& message, const char* operation, const std::string& address) {
    message.Initialize("L", "S", operation);
    auto answered = std::make_shared<Answered>();
    HandleFrom(dispatcher, Sealed(message), address, answered);
    // Without a lane the callback ran inside Handle, before it returned.
    EXPECT_TRUE(answered->came.IsSet()) << "no lane here: the answer comes at once";
    return Decoded(*answered);
  };

  BinMessage admin, stranger;
  EXPECT_FALSE(call(admin, "login", "192.0.2.1").fault);
  EXPECT_EQ(call(stranger, "Ping", "192.0.2.1").fault, std::string(kNoSessionText));
  EXPECT_EQ(call(stranger, "Ping", "192.0.2.1").fault, std::string(kNoSessionText));
  for (int i = 0; i < 3; ++i) {
    const Answer refused = call(stranger, i == 0 ? "Ping" : "login", "192.0.2.1");
    ASSERT_TRUE(refused.fault);
    EXPECT_THAT(*refused.fault, HasSubstr("Too many requests without a logged-in session"));
  }
  // A logged-in client is not counted; another address has its own allowance.
  for (int i = 0; i < 10; ++i) {
    // The admin now has a session, so ten more calls from the same address are not counted.
    EXPECT_FALSE(call(admin, "Ping", "192.0.2.1").fault);
  }
  EXPECT_FALSE(call(stranger, "login", "192.0.2.2").fault);
  SetLogSink(nullptr);
  // The admin's session and the one opened from 192.0.2.2.
  EXPECT_EQ(sessions.Size(), 2u);
  // One line for the address that ran out, not one per refusal.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find("192.0.2.1") != std::string::npos;
                          }),
            1);
}

TEST(Dispatcher, LaneOperationsAnswerLaterWithoutHoldingUpTheRest) {
  DispatcherOptions options;
  // One thread and a queue of one: one login runs, one waits and a third is refused.
  options.lane_threads = 1;
  options.lane_queue = 1;
  SessionStore sessions(1h);
  Dispatcher dispatcher(sessions, options);
  Event held, release;
  std::atomic<int> checks{0};
  OperationOptions lane;
  lane.policy = SessionPolicy::kNone;
  lane.separate_lane = true;
  dispatcher.Register(
      "L", "S", "login",
      [&](CallContext& c) {
        // Only the first login blocks; the queued one opens its session without waiting.
        if (++checks == 1) {
          held.Set();
          if (!release.WaitFor()) {
            throw std::runtime_error("never released");
          }
        }
        c.GetSession().Open();
      },
      lane);
  dispatcher.Register(
      "L", "S", "Version", [](CallContext& c) { c.WriteString("Result", "1"); },
      SessionPolicy::kNone);
  // Lets a blocked login go whatever happens, so Stop and the test's end cannot hang.
  SetOnExit let_go(release);

  BinMessage first, second, third, other;
  const auto login = [&](BinMessage& message) {
    message.Initialize("L", "S", "login");
    auto answered = std::make_shared<Answered>();
    HandleFrom(dispatcher, Sealed(message), "192.0.2.7", answered);
    return answered;
  };
  const auto busy = login(first);
  ASSERT_TRUE(held.WaitFor()) << "the first login never ran";
  // The login waits on the lane, so no answer has come yet.
  EXPECT_FALSE(busy->came.IsSet());
  // The one thread of the lane is busy: the rest is answered at once all the same.
  other.Initialize("L", "S", "Version");
  const auto at_once = std::make_shared<Answered>();
  HandleFrom(dispatcher, Sealed(other), "192.0.2.7", at_once);
  ASSERT_TRUE(at_once->came.IsSet());
  EXPECT_FALSE(Decoded(*at_once).fault);
  // One more login may wait; the next is turned away as busy.
  const auto waiting = login(second);
  const auto refused = login(third);
  // Refused at once, without waiting for the lane.
  ASSERT_TRUE(refused->came.IsSet());
  EXPECT_THAT(Decoded(*refused).fault.value_or(""), HasSubstr("busy"));

  release.Set();
  ASSERT_TRUE(busy->came.WaitFor());
  ASSERT_TRUE(waiting->came.WaitFor());
  EXPECT_FALSE(Decoded(*busy).fault);
  EXPECT_FALSE(Decoded(*waiting).fault);
  EXPECT_EQ(sessions.Size(), 2u);
  // Stops the dispatcher while the events and counters it refers to still exist.
  dispatcher.Stop();
}

TEST(Dispatcher, LargeAnswersOfReadsAreNotKeptButEveryOtherAnswerIs) {
  DispatcherOptions options;
  // Answers above 1000 bytes from repeatable operations are not kept for retries.
  options.max_kept_answer = 1000;
  SessionStore sessions(1h);
  Dispatcher dispatcher(sessions, options);
  std::atomic<int> reads{0}, writes{0};
  OperationOptions read;
  read.repeatable = true;
  dispatcher.Register(
      "L", "S", "login", [](CallContext& c) { c.GetSession().Open(); }, SessionPolicy::kNone);
  dispatcher.Register(
      "L", "S", "Read",
      [&](CallContext& c) {
        // Each run fills with its own count, so a second run gives different bytes.
        c.WriteBinary("Result", Bytes(c.GetCall().Int32("Size"), std::uint8_t(++reads)));
      },
      read);
  dispatcher.Register("L", "S", "Write", [&](CallContext& c) {
    c.WriteBinary("Result", Bytes(c.GetCall().Int32("Size"), std::uint8_t(++writes)));
  });
  InProcessChannel channel(dispatcher.Handler(), /*sends_per_call=*/2);
  BinMessage message;
  message.Initialize("L", "S", "login");
  channel.Dispatch(message);
  const auto call = [&](const char* operation, std::int32_t size) {
    message.Initialize("L", "S", operation);
    message.WriteInt32("Size", size);
    channel.Dispatch(message);
  };

  // Sent twice: the 10-byte answer is kept, so the retry does not run the read.
  call("Read", 10);  // small: the retry is answered from memory
  EXPECT_EQ(reads, 1);
  call("Read", 100000);  // large: not kept, so the retry reads again
  // The 100000-byte answer is too large to keep, so both sends run the read: 1 + 2 = 3.
  EXPECT_EQ(reads, 2 + 1);
  EXPECT_EQ(message.ReadBinary("Result").size(), 100000u);
  // Write is not repeatable, so its answer is kept whatever its size and the retry gets it without
  // running again.
  call("Write", 100000);  // a change never runs twice, however large its answer
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace tovra::remoting
