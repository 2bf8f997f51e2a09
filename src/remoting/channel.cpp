/*
 * Runs the transport-independent half of a client call. Dispatch brackets the call with the
 * process-wide observer, seals the serialised request with the channel's settings and passes it to
 * the concrete Exchange, then opens the reply and hands its payload back to the message.
 */
#include "remoting/channel.h"

#include "remoting/errors.h"
#include "remoting/message.h"

namespace tovra::remoting {

namespace {

CallObserver* call_observer = nullptr;

// Pairs CallStarted with CallEnded over one scope, so the end is reported even when Dispatch
// throws; it keeps the observer it started with.
class ObservedCall {
 public:
  ObservedCall() : observer_(call_observer) {
    if (observer_ != nullptr) {
      observer_->CallStarted();
    }
  }
  ~ObservedCall() {
    if (observer_ != nullptr) {
      observer_->CallEnded();
    }
  }
  ObservedCall(const ObservedCall&) = delete;
  ObservedCall& operator=(const ObservedCall&) = delete;

 private:
  CallObserver* observer_;
};

}  // namespace

void ClientChannel::SetCallObserver(CallObserver* observer) {
  call_observer = observer;
}

void ClientChannel::Dispatch(Message& message) {
  const ObservedCall observed;
  const Bytes request = message.Serialize();
  const Bytes sealed = Seal(request, {message.Kind(), compression_, cipher_});
  const Bytes reply = Exchange(sealed);
  Opened opened;
  try {
    opened = Open(reply, limits_);
  } catch (const ProtocolError& error) {
    throw ProtocolError("unreadable answer from " + Target() + ": " + error.what());
  }
  // A reply that opens cleanly but is of another message kind is refused rather than decoded.
  if (opened.settings.kind != message.Kind()) {
    throw ProtocolError("the answer from " + Target() + " is not a message of the kind sent");
  }
  message.ReadResponse(opened.payload, limits_);
}

}  // namespace tovra::remoting
