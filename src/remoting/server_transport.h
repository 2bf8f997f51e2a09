#pragma once

// What the server's listeners hand their requests to.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "remoting/envelope.h"

namespace tovra::remoting {

// Handles one sealed request and returns the sealed answer. nullopt means the request was
// not readable at all (not even a fault could be sealed for it): the listener drops it
// (TCP closes the connection, HTTP answers 400, UDP stays silent). Called on worker
// threads, concurrently; must not throw.
using RequestHandler = std::function<std::optional<Bytes>(std::span<const std::uint8_t>)>;

// Where a request came from: the peer's IP address (no port) and the peer as a log line
// shows it. Limits that count per client machine key on the address.
struct RequestOrigin {
  std::string address;
  std::string peer;
};

// Takes the sealed answer (nullopt: drop the request, as above). Called exactly once.
using Reply = std::function<void(std::optional<Bytes>)>;

// A handler that may answer later, from a thread of its own, so that slow work of one kind
// (password checks) does not occupy the threads that serve every other request. It calls
// `reply` exactly once, before it returns or afterwards; `request` is valid only until it
// returns. Must not throw.
using DeferringRequestHandler = std::function<void(std::span<const std::uint8_t> request,
                                                   const RequestOrigin& origin, Reply reply)>;

}  // namespace tovra::remoting
