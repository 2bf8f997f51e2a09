#pragma once

// Errors of the remoting layer. Every what() is a sentence a person can act on.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovra::remoting {

class RemotingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request or its answer did not travel: refused or lost connection, an HTTP status
// other than 200, a proxy's refusal. Example: "connection refused by 127.0.0.1:6000".
class TransportError : public RemotingError {
 public:
  using RemotingError::RemotingError;
};

// No answer within the channel's bound. Example: "no answer from 127.0.0.1:6000 within 30 s".
class TimeoutError : public TransportError {
 public:
  using TransportError::TransportError;
};

// TLS could not protect the connection: the server's certificate failed verification, the
// pinned key did not match, one end speaks TLS and the other does not, or a certificate,
// key or CA file cannot be used. The text names which.
class TlsError : public TransportError {
 public:
  using TransportError::TransportError;
};

// Bytes that are not a valid envelope or message: bad magic, bad CRC, truncation, an
// oversized length, a wrong key, a value of the wrong type.
class ProtocolError : public RemotingError {
 public:
  using RemotingError::RemotingError;
};

// A fault the server answered with; what() is the server's text, unchanged.
class ServerFault : public RemotingError {
 public:
  using RemotingError::RemotingError;
};

// The fault text of a call that needs a session when the client has none: it never logged
// in, or the server ended the session (idle time-out, restart, DestroyDataModule). Both
// halves know it, so that the client can tell this fault from all others.
inline constexpr std::string_view kNoSessionText =
    "This client has no session on the server (never logged in, or the session expired). "
    "Log in again.";

// The server answered with exactly kNoSessionText: whatever the client sent since its last
// commit is gone with the session, and only a new login helps.
class NoSessionFault : public ServerFault {
 public:
  NoSessionFault() : ServerFault(std::string(kNoSessionText)) {}
};

}  // namespace tovra::remoting
