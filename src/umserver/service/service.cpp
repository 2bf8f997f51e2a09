/*
 * Binds the user-manager operations to a dispatcher and runs each call against the caller's own
 * store session. RegisterOn installs the session end hook and one handler per operation. Handlers
 * fetch the session's ClientSession, call the store or the providers, log the outcome and write
 * named results back into the call context. Every way a session ends passes through OnSessionEnd,
 * which rolls back any open transaction and logs why. The reason comes from the ClientSession or
 * from a thread-local set by an EndReason guard around the ending call. SessionReaper drives
 * ExpireIdle from a background thread.
 */
#include "umserver/service/service.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <stdexcept>

#include "contract/um_service.h"
#include "remoting/service_proxy.h"
#include "support/log_text.h"
#include "umserver/providers/providers.h"
#include "umserver/service/conversion.h"

namespace tovra::umserver::service {

namespace {

using remoting::CallContext;
using remoting::SessionPolicy;
using support::LogSafe;
namespace op = contract::op;
namespace param = contract::param;
using contract::result::kErrorCount;
using contract::result::kRecsOut;
using contract::result::kResult;

// Why sessions end on this thread right now; the end hook names it in the log. Sessions end
// on the thread that ends them (a worker, the reaper or the main thread at shutdown).
thread_local std::string_view end_reason = "ended";

// Scoped guard that sets end_reason for the current thread and puts back the previous value on
// destruction, so nested guards unwind in order. Copying is deleted because two copies would each
// restore the value.
class EndReason {
 public:
  // The saved and the new string_view must point at text that outlives the guard; every caller
  // here passes a string literal.
  explicit EndReason(std::string_view reason) : previous_(end_reason) { end_reason = reason; }
  ~EndReason() { end_reason = previous_; }
  EndReason(const EndReason&) = delete;
  EndReason& operator=(const EndReason&) = delete;

 private:
  std::string_view previous_;
};

// Returns the ClientSession attached to the call's session, or throws with the dispatcher's
// kNoSession text so the client gets the same fault as for a call without a session.
ClientSession& ClientOf(CallContext& context) {
  auto* client = context.GetSession().DataAs<ClientSession>();
  if (client == nullptr) {
    // The dispatcher only lets open sessions through, and an open session always has one.
    throw std::runtime_error(std::string(remoting::Dispatcher::kNoSession));
  }
  return *client;
}

// Formats the client ID with the dispatcher's LoggedClientId, so these log lines name clients the
// same way the dispatcher's own do.
std::string ClientIdOf(CallContext& context) {
  return remoting::Dispatcher::LoggedClientId(context.GetCall().client_id);
}

// Copies the text into a new byte vector that the call context can own.
remoting::Bytes ToBytes(const std::string& text) {
  return remoting::Bytes(text.begin(), text.end());
}

// A view over the bytes without copying; it is valid only while `bytes` is alive and unchanged.
std::string_view AsText(const remoting::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A provider name as the client sent it, checked before it goes anywhere else.
std::string ProviderOf(const remoting::Call& call) {
  const std::string& name = call.String(param::kProviderName);
  // Linear scan for an exact, case-sensitive match against the provider list; an unknown name
  // never reaches the providers or the log unclipped.
  for (const auto& known : providers::ProviderNames()) {
    if (known == name) {
      return name;
    }
  }
  // The echoed name is clipped to 64 characters by LogSafe, so a long or odd name cannot bloat the
  // fault text.
  throw std::runtime_error("The server has no provider named \"" + LogSafe(name, 64) + "\".");
}

}  // namespace

// The three description strings are copied once here, so the DBType, DBServer and DBName answers
// never touch the store afterwards.
UMService::UMService(store::Store& store, remoting::SessionStore& sessions,
                     dataset::DecodeLimits packet_limits)
    : store_(store),
      sessions_(sessions),
      packet_limits_(packet_limits),
      db_type_(store.DBType()),
      db_server_(store.DBServer()),
      db_name_(store.DBName()) {}

// The end hook captures `this`, so the service has to stay alive as long as the session store can
// end sessions.
void UMService::RegisterOn(remoting::Dispatcher& dispatcher) {
  sessions_.SetEndHook([this](remoting::Session& session) { OnSessionEnd(session); });

  // Registers under the contract's library and service names; operations given no options get a
  // default-constructed OperationOptions.
  const auto add = [&](std::string_view operation, remoting::Operation run,
                       remoting::OperationOptions options = {}) {
    dispatcher.Register(contract::kLibraryName, contract::kServiceName, operation, std::move(run),
                        options);
  };
  // Reads may run again when a retry finds no kept answer.
  remoting::OperationOptions read;
  read.repeatable = true;
  // Builds a handler that answers a fixed string captured by value at registration time.
  const auto text_result = [](std::string text) {
    return [text = std::move(text)](CallContext& context) { context.WriteString(kResult, text); };
  };

  // A login checks a password: it runs on the dispatcher's lane, so that a burst of them
  // neither occupies the workers nor costs memory without bound.
  remoting::OperationOptions login;
  // kNone lets Login run without an open session, which it must since it is what opens one. It is
  // the only operation here given a policy.
  login.policy = SessionPolicy::kNone;
  login.separate_lane = true;
  add(
      op::kLogin, [this](CallContext& c) { Login(c); }, login);
  add(op::kCreateRDBMSUser, [this](CallContext& c) { CreateRDBMSUser(c); });
  add(op::kChangePassword, [this](CallContext& c) { ChangePassword(c); });
  add(op::kDBType, text_result(db_type_), read);
  add(op::kCommit, [this](CallContext& c) { Commit(c); });
  add(op::kDBServer, text_result(db_server_), read);
  add(op::kDBName, text_result(db_name_), read);
  add(op::kDestroyDataModule, [this](CallContext& c) { DestroyDataModule(c); });
  // The dispatcher has already noted the client's sign of life.
  add(
      op::kKeepAlive, [](CallContext&) {}, read);
  add(op::kRollback, [this](CallContext& c) { Rollback(c); });

  add(
      op::kGetRecords, [this](CallContext& c) { GetRecords(c); }, read);
  add(op::kApplyUpdates, [this](CallContext& c) { ApplyUpdates(c); });
  add(
      op::kGetParams, [this](CallContext& c) { GetParams(c); }, read);
  add(
      op::kGetProviderNames,
      [](CallContext& c) {
        c.WriteString(kResult, remoting::JoinProviderNames(providers::ProviderNames()));
      },
      read);
  // AS_DataRequest, AS_RowRequest and AS_Execute are not offered: the dispatcher answers
  // them with its "has no operation" fault, as for any operation a server lacks.
}

// The guard lives for the whole call, so every end hook run inside ExpireIdle logs this reason.
// Returns the session store's count of ended sessions.
std::size_t UMService::ExpireIdle() {
  EndReason reason("expired after being idle; its open changes were rolled back");
  return sessions_.ExpireIdle();
}

void UMService::EndAll() {
  EndReason reason("ended by the server's shutdown; its open changes were rolled back");
  sessions_.EndAll();
}

// Runs for every ended session. A session that never logged in has no ClientSession and is
// skipped.
void UMService::OnSessionEnd(remoting::Session& session) {
  auto* client = session.DataAs<ClientSession>();
  if (client == nullptr) {
    return;
  }
  // Asked before Rollback so the log can tell whether anything was actually undone.
  const bool had_changes = client->Store().InTransaction();
  client->Store().Rollback();
  // A reason set on the ClientSession (by DestroyDataModule) takes precedence over the thread's
  // current end_reason.
  spdlog::info("session of {} (client {}) {}{}", LogSafe(client->User()),
               remoting::Dispatcher::LoggedClientId(session.ClientId()),
               client->EndReason().empty() ? end_reason : client->EndReason(),
               had_changes ? "" : " (there were none)");
}

void UMService::Login(CallContext& context) {
  const auto& call = context.GetCall();
  const std::string& user = call.String(param::kUserName);
  const std::string& password = call.String(param::kPassword);
  const std::string& role = call.String(param::kRole);
  auto& session = context.GetSession();
  // Ending the old session here runs the end hook under the "replaced" reason before the new login
  // is tried, so a failed relogin still leaves the client logged out.
  if (session.IsOpen()) {
    // A client that logs in again starts afresh: what it left open is dropped.
    EndReason reason("replaced by a new login; its open changes were rolled back");
    sessions_.EndLocked(session);
  }

  const std::string& address = context.Origin().address;
  auto outcome = store_.Login(user, password, role, address);
  if (!outcome.session) {
    // After a refusal, asks the store how long further attempts for this name from this address
    // are held back; a positive wait is logged, with "inside" standing for an empty address.
    const auto held_back = store_.LoginRetryAfter(user, address);
    spdlog::warn("login of {} (role {}) from client {} refused{}", LogSafe(user), LogSafe(role),
                 ClientIdOf(context),
                 held_back.count() > 0 ? "; further attempts for this name are refused for " +
                                             std::to_string(held_back.count()) + " ms from " +
                                             (address.empty() ? "inside" : address)
                                       : "");
    // A refusal is answered, not thrown: the client reads a non-empty kResult as the error text,
    // falling back to kLoginFailedText when the store gave none.
    context.WriteString(
        kResult, outcome.error.empty() ? std::string(store::kLoginFailedText) : outcome.error);
    return;
  }
  // Data is attached before Open, which keeps the rule ClientOf relies on: an open session always
  // carries a ClientSession.
  session.SetData(std::make_unique<ClientSession>(std::move(outcome.session)));
  session.Open();
  spdlog::info("login of {} (role {}) from client {}", LogSafe(user), LogSafe(role),
               ClientIdOf(context));
  context.WriteString(kResult, "");
}

void UMService::CreateRDBMSUser(CallContext& context) {
  const auto& call = context.GetCall();
  const std::string& user = call.String(param::kUsername);
  const std::string& password = call.String(param::kPassword);
  auto& client = ClientOf(context);
  // An empty string from the store means success; any other text is logged clipped to 400
  // characters and returned to the client unchanged as the result.
  std::string result = client.Store().CreateRDBMSUser(user, password);
  if (result.empty()) {
    spdlog::info("{} created the database account {}", LogSafe(client.User()), LogSafe(user));
  } else {
    spdlog::warn("{} could not create the database account {}: {}", LogSafe(client.User()),
                 LogSafe(user), LogSafe(result, 400));
  }
  context.WriteString(kResult, result);
}

void UMService::ChangePassword(CallContext& context) {
  const auto& call = context.GetCall();
  const std::string& user = call.String(param::kUserName);
  const std::string& old_password = call.String(param::kOldPassword);
  const std::string& new_password = call.String(param::kNewPassword);
  auto& client = ClientOf(context);
  // Same convention as CreateRDBMSUser: empty result means the change was made.
  std::string result = client.Store().ChangePassword(user, old_password, new_password);
  if (result.empty()) {
    spdlog::info("{} changed the password of {}", LogSafe(client.User()), LogSafe(user));
  } else {
    spdlog::warn("{} could not change the password of {}: {}", LogSafe(client.User()),
                 LogSafe(user), LogSafe(result, 400));
  }
  context.WriteString(kResult, result);
}

void UMService::Commit(CallContext& context) {
  auto& client = ClientOf(context);
  // With no open transaction the call returns without writing a result.
  if (!client.Store().InTransaction()) {
    spdlog::debug("commit of {}: nothing to commit", LogSafe(client.User()));
    return;
  }
  const std::string& address = context.Origin().address;
  // Counted before Commit runs, so the log can report how many noted changes went into the audit
  // trail.
  const std::size_t audited = client.Store().NotedChanges().size();
  try {
    client.Store().Commit(address);
  } catch (const store::StoreError& error) {
    spdlog::warn("commit of {} refused, everything rolled back: {}", LogSafe(client.User()),
                 LogSafe(error.what(), 400));
    throw std::runtime_error(std::string("The changes could not be saved and were undone: ") +
                             error.what());
  }
  spdlog::info("commit of {} from {} ({} changes in the audit trail)", LogSafe(client.User()),
               address.empty() ? "inside" : address, audited);
}

void UMService::Rollback(CallContext& context) {
  auto& client = ClientOf(context);
  const bool had_changes = client.Store().InTransaction();
  // A client rolls back after any failed step of its apply; that it may have failed before
  // sending anything is no error.
  client.Store().Rollback();
  spdlog::info("rollback of {}{}", LogSafe(client.User()),
               had_changes ? "" : " (there was nothing to roll back)");
}

void UMService::DestroyDataModule(CallContext& context) {
  // Stored on the ClientSession so the end hook logs this reason instead of the thread's default.
  ClientOf(context).SetEndReason("closed by its client; changes not committed were rolled back");
  // The dispatcher ends the session (running the end hook) once this call has answered.
  context.EndSession();
}

void UMService::GetRecords(CallContext& context) {
  const auto& call = context.GetCall();
  // The provider is checked first, so an unknown name fails before any parameter decoding.
  const std::string provider = ProviderOf(call);
  const std::int32_t count = call.Int32(param::kCount);
  std::vector<dataset::Param> params;
  // Parameters are optional: absent, not binary or empty bytes all leave `params` empty.
  if (const auto* value = call.Find(param::kParams);
      value != nullptr && std::holds_alternative<remoting::Bytes>(*value)) {
    const auto& bytes = std::get<remoting::Bytes>(*value);
    if (!bytes.empty()) {
      try {
        params = dataset::DecodeParams(AsText(bytes), packet_limits_);
      } catch (const dataset::PacketError& error) {
        throw std::runtime_error("The parameters sent for " + provider +
                                 " are not readable: " + error.what());
      }
    }
  }
  auto& client = ClientOf(context);
  const auto converted = ToParameters(params);
  std::size_t rows = 0;
  remoting::Bytes packet;
  {
    // Rows go into the packet as the database delivers them; the answer's size is checked
    // as it grows, so an answer too large to send is given up before it costs much.
    std::vector<dataset::FieldDef> fields;
    for (const auto& column : providers::Columns(provider)) {
      fields.push_back(ToFieldDef(column));
    }
    dataset::PacketBuilder builder(std::move(fields));
    // Sums AddStoreRow's sizes. Throwing from the callback abandons the walk. With max_bytes 1000
    // and rows of 300 bytes, three rows sum to 900 and the fourth reaches 1200, so the fault says
    // the server stopped after 3 rows.
    std::size_t bytes = 0;  // never more than the packet will hold
    providers::ForEachRecord(client.Store(), provider, converted, count, [&](store::Row& row) {
      bytes += AddStoreRow(builder, row);
      if (bytes > packet_limits_.max_bytes) {
        throw std::runtime_error(
            "The rows of " + provider + " are more than one answer may carry (" +
            std::to_string(packet_limits_.max_bytes) + " bytes); the server stopped after " +
            std::to_string(rows) + " rows. Ask for fewer rows with Count.");
      }
      ++rows;
      return true;
    });
    // The builder is moved from, so it is not used again after its bytes are taken.
    packet = std::move(builder).TakeBytes();
  }
  spdlog::debug("{}: {} rows of {} ({} bytes)", LogSafe(client.User()), rows, provider,
                packet.size());
  context.WriteBinary(kResult, std::move(packet));
  // The row count is narrowed to int32 for kRecsOut; kOwnerData is always answered empty.
  context.WriteInt32(kRecsOut, static_cast<std::int32_t>(rows));
  context.WriteBinary(param::kOwnerData, {});
}

void UMService::ApplyUpdates(CallContext& context) {
  const auto& call = context.GetCall();
  const std::string provider = ProviderOf(call);
  const std::int32_t max_errors = call.Int32(param::kMaxErrors);
  // A read-only provider is refused before its delta is decoded.
  if (providers::IsReadOnly(provider)) {
    throw std::runtime_error("The provider " + provider + " is read-only; it accepts no changes.");
  }
  dataset::Delta delta;
  try {
    // The delta is required; decode failures are reworded to name the provider.
    delta = dataset::DecodeDelta(AsText(call.Binary(param::kDelta)), packet_limits_);
  } catch (const dataset::PacketError& error) {
    throw std::runtime_error("The changes sent for " + provider +
                             " are not readable: " + error.what());
  }
  auto& client = ClientOf(context);
  const auto changes = ToChangeRows(delta);
  const store::ApplyResult result =
      providers::ApplyUpdates(client.Store(), provider, changes, max_errors);
  // Refused rows are not thrown. They go back in the reconcile answer, with their number in
  // kErrorCount, so the client can reconcile each one.
  const dataset::ReconcileAnswer answer = ToReconcileAnswer(result, delta);
  if (result.refused.empty()) {
    spdlog::debug("{}: {} changes to {} applied", LogSafe(client.User()), result.applied, provider);
  } else {
    // The warning quotes only the first refusal's reason, clipped to 400 characters, and notes
    // when the error limit stopped the apply early.
    spdlog::warn("{}: {} of {} changes to {} refused{}; first reason: {}", LogSafe(client.User()),
                 result.refused.size(), changes.size(), provider,
                 result.stopped ? " (stopped at the error limit)" : "",
                 LogSafe(result.refused.front().reason, 400));
  }
  context.WriteBinary(kResult, ToBytes(dataset::EncodeReconcileAnswer(answer)));
  context.WriteInt32(kErrorCount, static_cast<std::int32_t>(result.refused.size()));
  context.WriteBinary(param::kOwnerData, {});
}

void UMService::GetParams(CallContext& context) {
  const std::string provider = ProviderOf(context.GetCall());
  // Answers the provider's declared parameters encoded as a packet; nothing is read from the
  // store.
  context.WriteBinary(kResult, ToBytes(dataset::EncodeParams(ParamsOf(provider))));
  context.WriteBinary(param::kOwnerData, {});
}

SessionReaper::SessionReaper(UMService& service, std::chrono::milliseconds interval) {
  // mutex_, wake_ and stopping_ are declared before thread_, so they are built before this thread
  // starts using them.
  thread_ = std::thread([this, &service, interval] {
    std::unique_lock lock(mutex_);
    // The predicate makes a spurious wakeup keep waiting and makes a stop take effect at once,
    // even mid-interval.
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // The lock is released while idle sessions are ended, so the destructor can set stopping_
      // without waiting for a whole expiry pass.
      lock.unlock();
      try {
        service.ExpireIdle();
      } catch (const std::exception& error) {
        spdlog::error("ending idle sessions failed: {}", error.what());
      }
      lock.lock();
    }
  });
}

// Sets the flag under the mutex, wakes the thread and joins. If a pass is running, the join waits
// for it to finish.
SessionReaper::~SessionReaper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace tovra::umserver::service
