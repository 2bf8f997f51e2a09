/*
 * Turns one sealed request into one sealed answer through Dispatch. The request is opened and
 * decoded, then Screen applies per-address admission, checks the client id and looks up the
 * operation. RunInSession runs it under the session's call mutex, and SealAnswer seals the result.
 * Refusals and thrown errors become fault answers, and an unreadable header gives nullopt.
 * Separate-lane operations go to a worker pool that starts on first use and is bounded by
 * ReserveLane. Both Handle overloads funnel into Dispatch.
 */
#include "remoting/dispatcher.h"

#include <exception>

#include "remoting/errors.h"
#include "remoting/log.h"
#include "remoting/worker_pool.h"
#include "support/log_text.h"

namespace tovra::remoting {

namespace {

using support::LogSafe;

// Client ids longer than this are not echoed in the answer to their refusal.
constexpr std::size_t kEchoedClientIdBytes = 64;

// Keeps the call's client id and request number, so the client can match the fault to its request.
Answer Fault(const Call& call, std::string text) {
  Answer answer;
  answer.client_id = call.client_id;
  answer.request_number = call.request_number;
  answer.fault = std::move(text);
  return answer;
}

// Names in a call come from the client: log lines show them made safe, so that a request
// cannot forge or flood the server's log.
std::string Describe(const Call& call) {
  return LogSafe(call.library) + "." + LogSafe(call.interface_name) + "." +
         LogSafe(call.operation) + " (client " + Dispatcher::LoggedClientId(call.client_id) +
         ", request " + std::to_string(call.request_number) + ")";
}

// Sizes a value for the kept-answer limit: text and binary count their length, and every other
// kind counts as 8 bytes.
std::size_t ValueBytes(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return text->size();
  }
  if (const auto* bytes = std::get_if<Bytes>(&value)) {
    return bytes->size();
  }
  return 8;
}

std::size_t AnswerBytes(const Answer& answer) {
  std::size_t bytes = answer.fault ? answer.fault->size() : 0;
  for (const auto& named : answer.values) {
    bytes += named.name.size() + ValueBytes(named.value);
  }
  return bytes;
}

// Rounds up to whole seconds, at least one: 1500 ms gives (1500+999)/1000 = 2 seconds, and 0 ms
// gives 1 second.
std::string SecondsText(std::chrono::milliseconds wait) {
  const auto seconds = std::max<std::int64_t>(1, (wait.count() + 999) / 1000);
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

// Sixteen raw bytes become 32 hexadecimal digits, high nibble first, so byte 0xAB gives "ab". Any
// other length is made safe and cut short by LogSafe with 40 as its bound.
std::string Dispatcher::LoggedClientId(std::string_view client_id) {
  if (client_id.size() == 16) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : client_id) {
      text += kHex[static_cast<unsigned char>(c) >> 4];
      text += kHex[static_cast<unsigned char>(c) & 15];
    }
    return text;
  }
  return LogSafe(client_id, 40);
}

// Any 16 bytes pass, whatever they hold. The 36-character form needs hyphens at positions 8, 13,
// 18 and 23 and hexadecimal digits of either case everywhere else.
bool Dispatcher::IsClientId(std::string_view client_id) {
  if (client_id.size() == 16) {
    return true;
  }
  if (client_id.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < client_id.size(); ++i) {
    const char c = client_id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') {
        return false;
      }
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

namespace {
DispatcherOptions WithLimits(Limits limits) {
  DispatcherOptions options;
  options.limits = limits;
  return options;
}
}  // namespace

Dispatcher::Dispatcher(SessionStore& sessions, Limits limits)
    : Dispatcher(sessions, WithLimits(limits)) {}

// Members initialise in declaration order: options_ comes before limits_, which refers into it,
// and before admission_, which reads options_.admission.
Dispatcher::Dispatcher(SessionStore& sessions, DispatcherOptions options)
    : sessions_(sessions), options_(std::move(options)), admission_(options_.admission) {}

Dispatcher::~Dispatcher() {
  Stop();
}

void Dispatcher::Stop() {
  if (lane_) {
    lane_->Stop();
  }
}

void Dispatcher::Register(std::string_view library, std::string_view interface_name,
                          std::string_view operation, Operation run, SessionPolicy policy) {
  OperationOptions options;
  options.policy = policy;
  Register(library, interface_name, operation, std::move(run), options);
}

void Dispatcher::Register(std::string_view library, std::string_view interface_name,
                          std::string_view operation, Operation run, OperationOptions options) {
  operations_[Key(library, interface_name, operation)] = Entry{std::move(run), options};
}

const Dispatcher::Entry* Dispatcher::Lookup(const Call& call, std::string& fault) const {
  // A caller that knows only the service's name (a dataset connection) leaves the library
  // empty; service names are unique within one server.
  bool interface_known = false;
  // Scans every entry instead of using the map key, because an empty library matches any library.
  // The first match in the map's (library, interface, operation) order wins.
  for (const auto& [key, entry] : operations_) {
    const auto& [library, interface_name, operation] = key;
    if (interface_name != call.interface_name ||
        (!call.library.empty() && library != call.library)) {
      continue;
    }
    interface_known = true;
    if (operation == call.operation) {
      return &entry;
    }
  }
  // The names are the client's: shown made safe and cut short.
  if (interface_known) {
    fault = "The service " + LogSafe(call.interface_name) + " has no operation \"" +
            LogSafe(call.operation) + "\".";
  } else {
    fault = "The server has no service \"" + LogSafe(call.interface_name) + "\" in library \"" +
            LogSafe(call.library) + "\".";
  }
  return nullptr;
}

std::optional<std::string> Dispatcher::Admit(const RequestOrigin& origin) {
  // Each call takes from the allowance of origin.address. The warning is logged only when the
  // verdict marks a first refusal, not on every refusal.
  const Admission::Verdict verdict = admission_.Take(origin.address);
  if (verdict.admitted) {
    return std::nullopt;
  }
  if (verdict.first_refusal) {
    Log(LogLevel::kWarning, "refusing requests without a session from " + origin.address +
                                " for a while: more than the allowance arrived");
  }
  return "Too many requests without a logged-in session came from this address. Try again in " +
         SecondsText(verdict.retry_after) + ".";
}

std::optional<Answer> Dispatcher::Screen(const Call& call, const RequestOrigin& origin,
                                         const Entry*& entry) {
  const bool valid_id = IsClientId(call.client_id);
  std::shared_ptr<Session> session;
  if (valid_id) {
    session = sessions_.Find(call.client_id);
  }
  // A caller whose session is missing or not open draws from its address's allowance first. This
  // includes every invalid id, whose session is never looked up.
  if (!session || !session->IsOpen()) {
    if (auto refusal = Admit(origin)) {
      return Fault(call, std::move(*refusal));
    }
  }
  if (!valid_id) {
    Log(LogLevel::kInfo,
        "refused " + Describe(call) + " from " + origin.peer + ": the client id is not a UUID");
    // Nothing of it is kept or sent back beyond a few bytes.
    Answer answer;
    // Ids over 64 bytes get an answer with neither id nor request number, so a large id is never
    // echoed back.
    if (call.client_id.size() <= kEchoedClientIdBytes) {
      answer.client_id = call.client_id;
      answer.request_number = call.request_number;
    }
    answer.fault = call.client_id.empty()
                       ? "The request carries no client id."
                       : "The client id is not valid: it must be a UUID, either as 36 "
                         "characters of text such as 0b6f1c52-3f8e-4d55-9a4b-7c3e2f1a0d99 or "
                         "as its 16 bytes.";
    return answer;
  }
  std::string fault;
  // Reaching the end with nullopt means entry points at the registered operation.
  entry = Lookup(call, fault);
  if (entry == nullptr) {
    return Fault(call, std::move(fault));
  }
  return std::nullopt;
}

Answer Dispatcher::RunInSession(const Call& call, const Entry& entry, const RequestOrigin& origin) {
  // Only kNone operations (login) may create a session; all others need one that already exists.
  const bool opens = entry.options.policy == SessionPolicy::kNone;
  for (;;) {
    std::shared_ptr<Session> session =
        opens ? sessions_.FindOrCreate(call.client_id) : sessions_.Find(call.client_id);
    if (!session) {
      if (opens) {
        Log(LogLevel::kWarning, "refused " + Describe(call) + ": too many sessions");
        return Fault(call, "The server has too many sessions open. Try again later.");
      }
      Log(LogLevel::kInfo, "refused " + Describe(call) + ": no session");
      return Fault(call, std::string(kNoSession));
    }
    session->Touch(Session::Clock::now());
    // The call mutex serialises the calls of one client, so a retry waits for the first run and
    // then finds its answer. The loop repeats only if the session was retired during that wait.
    std::unique_lock call_lock(session->call_mutex_);
    if (session->retired_) {
      continue;  // expired or forgotten while we waited: look again
    }
    session->Touch(Session::Clock::now());

    // With last_request_ 7 and a kept answer, request 7 gets that answer again. If a large
    // repeatable answer was dropped, request 7 passes both checks and runs again.
    if (session->last_answer_ && call.request_number == session->last_request_) {
      return *session->last_answer_;  // a retry: answer again, do not run again
    }
    if (call.request_number < session->last_request_) {
      return Fault(call, "Request " + std::to_string(call.request_number) +
                             " is older than this client's last request " +
                             std::to_string(session->last_request_) + "; it is not run again.");
    }
    if (!opens && !session->open_) {
      Log(LogLevel::kInfo, "refused " + Describe(call) + ": no session");
      return Fault(call, std::string(kNoSession));
    }

    Log(LogLevel::kDebug, "call " + Describe(call));
    CallContext context(call, *session, origin);
    Answer answer;
    answer.client_id = call.client_id;
    answer.request_number = call.request_number;
    // Results are taken only when the operation returns; a throw discards them and keeps just the
    // fault text.
    try {
      entry.run(context);
      answer.values = std::move(context.Results());
    } catch (const std::exception& error) {
      answer.fault = error.what();
    } catch (...) {
      answer.fault = "The server failed to run " + LogSafe(call.operation) + ".";
    }
    if (context.EndRequested()) {
      sessions_.EndLocked(*session);
    }
    // A kNone operation that leaves the session closed counts as a failed login. Its record is
    // forgotten, and last_request_ and last_answer_ stay untouched.
    if (opens && !session->open_) {
      // A login that did not succeed leaves nothing behind, not even its answer.
      sessions_.Forget(*session);
      return answer;
    }
    session->last_request_ = call.request_number;
    // Only repeatable operations may drop their answer. Any other answer is kept whatever its
    // size, so a retry never runs it twice.
    if (entry.options.repeatable && AnswerBytes(answer) > options_.max_kept_answer) {
      session->last_answer_.reset();
    } else {
      session->last_answer_ = answer;
    }
    session->Touch(Session::Clock::now());
    return answer;
  }
}

std::optional<Bytes> Dispatcher::SealAnswer(const EnvelopeSettings& settings, const Call& call,
                                            Answer answer) const {
  const Message& codec = CodecFor(settings.kind);
  // room is the space the envelope needs inside the buffer; the payload alone is sealable.size() -
  // room, and that is what the limit is checked against.
  const std::size_t room = SealRoom(settings);
  Bytes sealable = codec.EncodeAnswerTaking(std::move(answer), room);
  if (sealable.size() - room > limits_.max_message_size) {
    Log(LogLevel::kError, "the answer to " + Describe(call) + " has " +
                              std::to_string(sealable.size() - room) +
                              " bytes, more than the limit");
    sealable = codec.EncodeAnswerAfter(Fault(call, "The answer to " + LogSafe(call.operation) +
                                                       " is larger than the message size limit."),
                                       room);
  }
  return SealInPlace(std::move(sealable), settings);
}

bool Dispatcher::ReserveLane() {
  // fetch_add returns the count before this call. With lane_queue 1000 and 1000 already waiting,
  // the call is refused and the count goes back to 1000.
  if (lane_waiting_.fetch_add(1) >= options_.lane_queue) {
    --lane_waiting_;
    return false;
  }
  return true;
}

void Dispatcher::PostToLane(std::function<void()> job) {
  // The pool starts on the first lane job only, with lane_threads threads, even when several first
  // calls arrive at once.
  std::call_once(lane_started_, [this] {
    lane_ = std::make_unique<detail::WorkerPool>();
    lane_->Start(options_.lane_threads);
  });
  lane_->Post([this, job = std::move(job)] {
    // The place taken by ReserveLane is given back when the job starts, so the count covers only
    // jobs still queued.
    --lane_waiting_;
    job();
  });
}

void Dispatcher::Dispatch(std::span<const std::uint8_t> request, const RequestOrigin& origin,
                          bool lane_inline, Reply reply) {
  try {
    EnvelopeSettings settings;
    Call call;
    try {
      // If opening or decoding throws, call stays default-constructed, so the fault built below
      // carries no client id or request number.
      Opened opened = Open(request, limits_);
      settings = opened.settings;
      call = CodecFor(settings.kind).DecodeCall(opened.payload, limits_);
    } catch (const ProtocolError& error) {
      // Answer with a fault when the header says how; otherwise there is nothing to say.
      const std::optional<EnvelopeSettings> peeked = PeekSettings(request);
      // An unreadable request also draws from its address's allowance. Once that is used up, the
      // refusal text replaces the read error, which is then not logged.
      Answer answer;
      if (auto refusal = Admit(origin)) {
        answer.fault = std::move(*refusal);
      } else {
        Log(LogLevel::kWarning, "unreadable request from " +
                                    (origin.peer.empty() ? std::string("inside") : origin.peer) +
                                    ": " + LogSafe(error.what(), 200));
        // The reason may quote the request's bytes: made safe like every name.
        answer.fault =
            std::string("The server could not read the request: ") + LogSafe(error.what(), 200);
      }
      // Without readable settings there is no kind, compression or cipher to seal a fault with.
      if (!peeked) {
        reply(std::nullopt);
        return;
      }
      reply(SealAnswer(*peeked, call, std::move(answer)));
      return;
    }

    const Entry* entry = nullptr;
    if (auto refusal = Screen(call, origin, entry)) {
      reply(SealAnswer(settings, call, *refusal));
      return;
    }
    // lane_inline comes from the synchronous Handle, whose caller needs its answer before Handle
    // returns, so lane operations run on the calling thread there.
    if (entry->options.separate_lane && !lane_inline) {
      if (!ReserveLane()) {
        Log(LogLevel::kWarning, "refused " + Describe(call) + ": too many waiting for the lane");
        reply(SealAnswer(settings, call,
                         Fault(call,
                               "The server is busy with other logins. Try again in a "
                               "moment.")));
        return;
      }
      // The job copies settings, origin and reply and takes call over. entry points into
      // operations_, which must not change once the listeners run.
      PostToLane([this, settings, call = std::move(call), entry, origin, reply]() {
        try {
          reply(SealAnswer(settings, call, RunInSession(call, *entry, origin)));
        } catch (const std::exception& error) {
          Log(LogLevel::kError, std::string("could not answer a request: ") + error.what());
          reply(std::nullopt);
        }
      });
      return;
    }
    reply(SealAnswer(settings, call, RunInSession(call, *entry, origin)));
  } catch (const std::exception& error) {
    Log(LogLevel::kError, std::string("could not answer a request: ") + error.what());
    reply(std::nullopt);
  } catch (...) {
    Log(LogLevel::kError, "could not answer a request");
    reply(std::nullopt);
  }
}

void Dispatcher::Handle(std::span<const std::uint8_t> request, const RequestOrigin& origin,
                        Reply reply) {
  Dispatch(request, origin, false, std::move(reply));
}

std::optional<Bytes> Dispatcher::Handle(std::span<const std::uint8_t> request) {
  std::optional<Bytes> answer;
  // Runs with an empty origin and lane_inline set, so reply is called before Dispatch returns and
  // answer already holds the result.
  Dispatch(request, RequestOrigin{}, true,
           [&answer](std::optional<Bytes> sealed) { answer = std::move(sealed); });
  return answer;
}

}  // namespace tovra::remoting
