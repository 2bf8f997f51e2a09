#pragma once

// The server's side of a call: opens the envelope, decodes the call, finds the operation by
// library, interface and operation name, runs it within the caller's session and seals the
// answer with the request's message kind, compression and cipher. A fault (an operation that
// threw, an unknown operation, a missing session) travels back as an answer with the fault's
// text.
//
// De-duplication: a request whose request number equals the last one of its client id gets
// the cached answer without running again (UDP retries rely on this); a retry arriving while
// the first run is still busy waits for it. A request number below the last one is refused:
// it is a late copy of a call that has already been answered. The answer of a repeatable
// operation (a read) that is too large to keep is not kept; its retry runs again.
//
// Nothing a stranger sends costs much: a client id that is no UUID is refused before
// anything is kept, a login that fails keeps no session record, and calls without an open
// session are counted per source address (Admission). Operations on the separate lane
// (password checks) run on threads of their own, a few at a time, so that a burst of them
// neither holds up the threads that serve everybody else nor costs memory without bound.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "remoting/admission.h"
#include "remoting/envelope.h"
#include "remoting/errors.h"
#include "remoting/limits.h"
#include "remoting/message.h"
#include "remoting/server_transport.h"
#include "remoting/session.h"

namespace tovra::remoting {

namespace detail {
class WorkerPool;
}

// An operation's view of its call.
class CallContext {
 public:
  CallContext(const Call& call, Session& session, const RequestOrigin& origin = {})
      : call_(call), session_(session), origin_(origin) {}

  const Call& GetCall() const { return call_; }
  Session& GetSession() { return session_; }
  // Where the call came from; empty for a call from inside the process.
  const RequestOrigin& Origin() const { return origin_; }

  void WriteString(std::string_view name, std::string_view value) { Add(name, std::string(value)); }
  void WriteInt32(std::string_view name, std::int32_t value) { Add(name, value); }
  void WriteInt64(std::string_view name, std::int64_t value) { Add(name, value); }
  void WriteBoolean(std::string_view name, bool value) { Add(name, value); }
  void WriteFloat(std::string_view name, double value) { Add(name, value); }
  void WriteBinary(std::string_view name, Bytes value) { Add(name, std::move(value)); }

  // Ends the session once this operation has answered (DestroyDataModule, logout).
  void EndSession() { end_session_ = true; }

  std::vector<NamedValue>& Results() { return results_; }
  bool EndRequested() const { return end_session_; }

 private:
  void Add(std::string_view name, Value value) {
    results_.push_back({std::string(name), std::move(value)});
  }

  const Call& call_;
  Session& session_;
  const RequestOrigin& origin_;
  std::vector<NamedValue> results_;
  bool end_session_ = false;
};

// Runs one operation. Any exception it throws becomes a fault whose text is what() (a plain
// sentence the client shows); exceptions that are not std::exception become a generic fault.
using Operation = std::function<void(CallContext&)>;

enum class SessionPolicy {
  kRequired,  // refused unless the client's session is open
  kNone,      // runs without an open session (login)
};

struct OperationOptions {
  SessionPolicy policy = SessionPolicy::kRequired;
  // Runs on the separate lane (see above).
  bool separate_lane = false;
  // Running it twice does no harm (it only reads), so its answer need not be kept for a
  // retry when it is large.
  bool repeatable = false;
};

struct DispatcherOptions {
  Limits limits;
  // Threads of the separate lane: no more of its operations run at once.
  std::size_t lane_threads = 2;
  // Calls that may wait for the lane; beyond that they are refused as busy.
  std::size_t lane_queue = 1000;
  // A repeatable operation's answer with more bytes of values than this is not kept.
  std::size_t max_kept_answer = std::size_t{1} << 20;
  Admission::Options admission;
};

class Dispatcher {
 public:
  explicit Dispatcher(SessionStore& sessions, Limits limits = {});
  Dispatcher(SessionStore& sessions, DispatcherOptions options);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers an operation. Register everything before the listeners start.
  void Register(std::string_view library, std::string_view interface_name,
                std::string_view operation, Operation run,
                SessionPolicy policy = SessionPolicy::kRequired);
  void Register(std::string_view library, std::string_view interface_name,
                std::string_view operation, Operation run, OperationOptions options);

  // One sealed request in, one sealed answer out; nullopt when the request was not readable
  // enough to seal a fault for. Runs lane operations on the calling thread and counts no
  // address. Thread-safe; never throws.
  std::optional<Bytes> Handle(std::span<const std::uint8_t> request);

  // The same for a request from `origin`; lane operations answer later, from the lane.
  void Handle(std::span<const std::uint8_t> request, const RequestOrigin& origin, Reply reply);

  // Handle as the listeners take it. The dispatcher must outlive the listeners, and Stop
  // must run before they go away.
  RequestHandler Handler() {
    return [this](std::span<const std::uint8_t> request) { return Handle(request); };
  }
  DeferringRequestHandler DeferringHandler() {
    return [this](std::span<const std::uint8_t> request, const RequestOrigin& origin, Reply reply) {
      Handle(request, origin, std::move(reply));
    };
  }

  // Lets lane operations that are running finish and drops those still waiting (their
  // requests get no answer). Once the listeners have stopped, before they are destroyed.
  void Stop();

  // The fault text a client sees for a call that needs a session it does not have; the
  // client raises it as NoSessionFault.
  static constexpr std::string_view kNoSession = kNoSessionText;

  // True for a client id the server takes: a UUID as 36 characters of text
  // (8-4-4-4-12 hexadecimal digits) or as its 16 bytes.
  static bool IsClientId(std::string_view client_id);
  // A client id as a log line shows it: the text form as it is, 16 bytes as hexadecimal
  // digits, anything else made safe and cut short.
  static std::string LoggedClientId(std::string_view client_id);

 private:
  struct Entry {
    Operation run;
    OperationOptions options;
  };
  using Key = std::tuple<std::string, std::string, std::string>;

  void Dispatch(std::span<const std::uint8_t> request, const RequestOrigin& origin,
                bool lane_inline, Reply reply);
  // The fault that refuses the call before it runs, if any; else sets `entry`.
  std::optional<Answer> Screen(const Call& call, const RequestOrigin& origin, const Entry*& entry);
  // The refusal for a caller without a session that has used up its allowance, if so.
  std::optional<std::string> Admit(const RequestOrigin& origin);
  Answer RunInSession(const Call& call, const Entry& entry, const RequestOrigin& origin);
  const Entry* Lookup(const Call& call, std::string& fault) const;
  // Takes the answer over: its largest value becomes the envelope's buffer.
  std::optional<Bytes> SealAnswer(const EnvelopeSettings& settings, const Call& call,
                                  Answer answer) const;
  // Takes a place in the lane's queue; false when it is full.
  bool ReserveLane();
  void PostToLane(std::function<void()> job);

  SessionStore& sessions_;
  const DispatcherOptions options_;
  const Limits& limits_ = options_.limits;
  std::map<Key, Entry, std::less<>> operations_;
  Admission admission_;

  std::once_flag lane_started_;
  std::unique_ptr<detail::WorkerPool> lane_;
  std::atomic<std::size_t> lane_waiting_{0};
};

}  // namespace tovra::remoting
