/*
 * Drives the rodmKWVUMServer client proxy against an in-process dispatcher and checks both what
 * reaches the wire and what comes back. A RecordingService registers one handler per operation.
 * Each handler appends the arriving call to a list and answers with fixed named values. An
 * InProcessChannel passes the proxy's requests to that dispatcher's handler, so every proxy call
 * can be compared with the last recorded call. The tests cover the plain operations under binary
 * and post messages, faults and missing results, the provider operations with their binary and
 * integer values, and the registration object that holds the proxy class in the process-wide
 * registry for its lifetime.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/server/kwvum_server_intf.h"
#include "in_process_channel.h"
#include "remoting/dispatcher.h"
#include "remoting/errors.h"
#include "remoting/session.h"

namespace tovra::client::server {
namespace {

using remoting::Bytes;
using remoting::CallContext;
using remoting::NamedValue;
using remoting::testing::InProcessChannel;

// The names a call is expected to carry are written out here rather than taken from the
// contract: they pin the wire text, so a misspelt contract name fails these tests.

// A stand-in service that records every call it gets and answers with canned results.
struct RecordingService {
  remoting::SessionStore sessions;
  // Constructed from sessions, so sessions must stay declared above it: members are built in
  // declaration order.
  remoting::Dispatcher dispatcher{sessions};
  // Every call any Answer handler received, oldest first; the tests read back() after each proxy
  // call.
  std::vector<remoting::Call> calls;

  // Registers operation under the contract's library and service with no session required. The
  // handler captures this, so a RecordingService must stay where it is while its dispatcher is
  // used. It captures results by value, so each operation keeps its own answer.
  void Answer(const char* operation, std::vector<NamedValue> results) {
    dispatcher.Register(
        contract::kLibraryName, contract::kServiceName, operation,
        [this, results](CallContext& context) {
          // The call is recorded before the results are set, so it is listed even when its answer
          // is empty.
          calls.push_back(context.GetCall());
          context.Results() = results;
        },
        remoting::SessionPolicy::kNone);
  }
};

// Builds string-valued named values in the order given; the order matters because calls are
// compared as whole vectors.
std::vector<NamedValue> Strings(std::initializer_list<std::pair<const char*, const char*>> values) {
  std::vector<NamedValue> out;
  for (const auto& [name, value] : values)
    out.push_back({name, std::string(value)});
  return out;
}

TEST(TrodmKWVUMServer_Proxy, SendsEachOperationWithItsExactNamesAndReadsResult) {
  struct Case {
    const char* operation;
    std::function<std::string(IrodmKWVUMServer&)> invoke;
    std::vector<NamedValue> sent;
    bool returns_text;
  };
  // Each case pairs a proxy call with the exact named values it must send; returns_text marks
  // operations whose result the proxy hands back, while the others return an empty string from
  // their lambda.
  const Case cases[] = {
      {"login", [](IrodmKWVUMServer& s) { return s.login("admin", "pw", "BEOGYLTDP"); },
       Strings({{"UserName", "admin"}, {"Password", "pw"}, {"Role", "BEOGYLTDP"}}), true},
      {"CreateRDBMSUser", [](IrodmKWVUMServer& s) { return s.CreateRDBMSUser("jo", "pw"); },
       Strings({{"Username", "jo"}, {"Password", "pw"}}), true},
      // The old password always goes out empty, and still as a named value.
      {"ChangePassword", [](IrodmKWVUMServer& s) { return s.ChangePassword("jo", "", "new"); },
       Strings({{"UserName", "jo"}, {"oldPassword", ""}, {"newPassword", "new"}}), true},
      {"DBType", [](IrodmKWVUMServer& s) { return s.DBType(); }, {}, true},
      {"commit",
       [](IrodmKWVUMServer& s) {
         s.commit();
         return std::string();
       },
       {},
       false},
      {"DBServer", [](IrodmKWVUMServer& s) { return s.DBServer(); }, {}, true},
      {"DBName", [](IrodmKWVUMServer& s) { return s.DBName(); }, {}, true},
      {"DestroyDataModule",
       [](IrodmKWVUMServer& s) {
         s.DestroyDataModule();
         return std::string();
       },
       {},
       false},
      {"KeepAlive",
       [](IrodmKWVUMServer& s) {
         s.KeepAlive();
         return std::string();
       },
       {},
       false},
      {"rollback",
       [](IrodmKWVUMServer& s) {
         s.rollback();
         return std::string();
       },
       {},
       false},
  };
  // The whole table runs once per message kind, so both encodings must carry the same names and
  // values.
  for (remoting::MessageKind kind : {remoting::MessageKind::kBin, remoting::MessageKind::kPost}) {
    // A fresh service per kind starts with no recorded calls, which the final count check relies
    // on.
    RecordingService service;
    for (const Case& c : cases) {
      // Text-returning operations answer " answer" with its leading blank; the rest answer an
      // empty Result.
      service.Answer(c.operation, Strings({{"Result", c.returns_text ? " answer" : ""}}));
    }
    InProcessChannel channel(service.dispatcher.Handler());
    remoting::BinMessage bin;
    remoting::PostMessage post;
    // BinMessage and PostMessage are different types, so one branch is cast to the base reference
    // for the conditional to yield a remoting::Message&.
    remoting::Message& message =
        kind == remoting::MessageKind::kBin ? static_cast<remoting::Message&>(bin) : post;
    std::shared_ptr<IrodmKWVUMServer> server = CorodmKWVUMServer::Create(message, channel);

    for (const Case& c : cases) {
      const std::string result = c.invoke(*server);
      // A blank is a result like any other: it comes back unchanged.
      EXPECT_EQ(result, c.returns_text ? " answer" : "") << c.operation;
      // Guards back(): with no recorded call, the reads below would be undefined.
      ASSERT_FALSE(service.calls.empty());
      const remoting::Call& call = service.calls.back();
      EXPECT_EQ(call.operation, c.operation);
      EXPECT_EQ(call.library, "roKWVUMServerLibrary");
      EXPECT_EQ(call.interface_name, "rodmKWVUMServer");
      // The proxy stamps every call with the id of the message it was created with.
      EXPECT_EQ(call.client_id, message.ClientId());
      EXPECT_EQ(call.values, c.sent) << c.operation;
    }
    // Exactly one recorded call per operation: any extra or repeated call raises the count.
    EXPECT_EQ(service.calls.size(), std::size(cases));
  }
}

TEST(TrodmKWVUMServer_Proxy, FaultsAndMissingResultsReachTheCaller) {
  RecordingService service;
  service.dispatcher.Register(
      contract::kLibraryName, contract::kServiceName, "login",
      [](CallContext&) -> void { throw std::runtime_error("The database server is not running."); },
      remoting::SessionPolicy::kNone);
  // An answer lacking Result must surface as a ProtocolError rather than as an empty string.
  service.Answer("DBName", {});  // answers without "Result"
  // Registered without the kNone policy that the other operations pass; the no-session fault below
  // depends on that.
  service.dispatcher.Register(contract::kLibraryName, contract::kServiceName, "KeepAlive",
                              [](CallContext&) {});
  InProcessChannel channel(service.dispatcher.Handler());
  remoting::BinMessage message;
  auto server = CorodmKWVUMServer::Create(message, channel);
  try {
    server->login("a", "b", "c");
    ADD_FAILURE() << "no fault";
  } catch (const remoting::ServerFault& fault) {
    // The handler's exception text reaches the caller as the ServerFault message.
    EXPECT_STREQ(fault.what(), "The database server is not running.");
  }
  EXPECT_THROW(server->DBName(), remoting::ProtocolError);
  // KeepAlive needs a session that nobody opened: the caller can tell that from other faults.
  try {
    server->KeepAlive();
    ADD_FAILURE() << "no fault";
  } catch (const remoting::NoSessionFault& fault) {
    EXPECT_THAT(fault.what(), ::testing::HasSubstr("no session"));
  }
  // A server from before rollback existed names the operation it lacks.
  try {
    // rollback has no handler here. NoSessionFault is caught first, so a missing operation must
    // raise a plain ServerFault and not that subtype.
    server->rollback();
    ADD_FAILURE() << "no fault";
  } catch (const remoting::NoSessionFault&) {
    ADD_FAILURE() << "a missing operation was taken for a lost session";
  } catch (const remoting::ServerFault& fault) {
    EXPECT_STREQ(fault.what(), "The service rodmKWVUMServer has no operation \"rollback\".");
  }
}

TEST(TrodmKWVUMServer_Proxy, ProviderOperationsTravelWithTheirValues) {
  RecordingService service;
  // Holds a zero byte and 255, so any binary value that does not come back byte for byte shows up.
  const Bytes packet = {1, 2, 3, 0, 255};
  service.Answer("AS_GetRecords",
                 {{"Result", packet}, {"RecsOut", std::int32_t{17}}, {"OwnerData", Bytes{9}}});
  service.Answer("AS_ApplyUpdates", {{"Result", Bytes{}}, {"ErrorCount", std::int32_t{2}}});
  // Provider names come back as one newline-separated string, which the proxy splits into a list.
  service.Answer("AS_GetProviderNames", Strings({{"Result", "dspUser\ndspRole\ndspRights"}}));
  service.Answer("AS_GetParams", {{"Result", packet}});
  InProcessChannel channel(service.dispatcher.Handler());
  remoting::PostMessage message;
  auto server = CorodmKWVUMServer::Create(message, channel);

  const remoting::GetRecordsResult records =
      server->AS_GetRecords("dspUser4Role", -1, 0, "", Bytes{7, 7}, Bytes{});
  EXPECT_EQ(records.result, packet);
  EXPECT_EQ(records.records_out, 17);
  EXPECT_EQ(records.owner_data, Bytes{9});
  EXPECT_EQ(service.calls.back().values,
            (std::vector<NamedValue>{{"ProviderName", std::string("dspUser4Role")},
                                     {"Count", std::int32_t{-1}},
                                     {"Options", std::int32_t{0}},
                                     {"CommandText", std::string()},
                                     {"Params", Bytes{7, 7}},
                                     {"OwnerData", Bytes{}}}));

  // The handler sends no OwnerData, so the result's owner_data stays empty.
  const remoting::ApplyUpdatesResult applied =
      server->AS_ApplyUpdates("dspUser", packet, -1, Bytes{});
  EXPECT_EQ(applied.error_count, 2);
  EXPECT_TRUE(applied.owner_data.empty());
  // Delta and MaxErrors are looked up by name in the recorded call.
  EXPECT_EQ(service.calls.back().Binary("Delta"), packet);
  EXPECT_EQ(service.calls.back().Int32("MaxErrors"), -1);

  EXPECT_EQ(server->AS_GetProviderNames(),
            (std::vector<std::string>{"dspUser", "dspRole", "dspRights"}));
  EXPECT_EQ(server->AS_GetParams("dspUser4Role", Bytes{}).result, packet);

  // Operations this service does not offer come back as a fault naming them.
  try {
    // AS_Execute has no handler in this service.
    server->AS_Execute("dspUser", "DELETE FROM users", Bytes{}, Bytes{});
    ADD_FAILURE() << "no fault";
  } catch (const remoting::ServerFault& fault) {
    EXPECT_THAT(fault.what(), ::testing::HasSubstr("AS_Execute"));
  }
}

// Registration lasts exactly as long as the registration object. Inside the block the registry
// builds the proxy by interface id; after the block the id is unknown.
TEST(RegisterrodmKWVUMServerProxy, RegistersTheProxyClassForItsLifetime) {
  remoting::SessionStore sessions;
  remoting::Dispatcher dispatcher(sessions);
  InProcessChannel channel(dispatcher.Handler());
  remoting::BinMessage message;
  auto& registry = remoting::ProxyRegistry::Instance();
  {
    // Registers on construction; its destruction at the end of the block removes the entry.
    RegisterrodmKWVUMServerProxy registration;
    // GUIDs compare without regard to letter case.
    EXPECT_TRUE(registry.IsRegistered("{ded1765d-84b4-44f9-ae3d-0e5295340ffc}"));
    // CreateAs yields the proxy typed as the interface; the cast below checks that it is also a
    // ServiceProxy.
    auto server = registry.CreateAs<IrodmKWVUMServer>(contract::kInterfaceId, message, channel);
    ASSERT_TRUE(server);
    auto proxy = std::dynamic_pointer_cast<remoting::ServiceProxy>(server);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->InterfaceName(), "rodmKWVUMServer");
    // The proxy refers to the caller's message itself, not to a copy.
    EXPECT_EQ(&proxy->GetMessage(), &message);
  }
  EXPECT_FALSE(registry.IsRegistered(contract::kInterfaceId));
  // Once unregistered, Create throws rather than returning null.
  EXPECT_THROW(registry.Create(contract::kInterfaceId, message, channel), remoting::RemotingError);
}

}  // namespace
}  // namespace tovra::client::server
