#pragma once
// The serving loop: reads messages from a FrameReader, answers framing errors, keeps the
// protocol state, routes requests and notifications, and writes every answer.
#include "jsonrpc/client.hpp"
#include "jsonrpc/frame_reader.hpp"
#include "jsonrpc/frame_writer.hpp"
#include "jsonrpc/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace qelvok::jsonrpc {

struct ServeOptions {
  // Message handlings (requests and notifications together) in progress at once; reading
  // stops while this many are in progress.
  std::size_t concurrency = 64;
  // How long a request to the editor waits for its answer.
  std::chrono::milliseconds client_request_timeout = std::chrono::seconds(10);
};

// The framework's record of the protocol.
enum class ProtocolState {
  Uninitialized,  // no initialize request answered yet
  Initializing,   // the initialize request is being handled; nothing else is read meanwhile
  Initialized,    // initialize answered with a result
  ShutDown,       // shutdown answered
  Exited,         // "exit" received
};

// The framework's service: the method table, the protocol state and the client handle.
//
// Rules while serving:
// - Before initialize has been answered, requests other than "initialize" are answered with
//   "Server not initialized" (-32002) and notifications other than "exit" are dropped. While
//   the initialize request is being handled, no further message is read. A failed initialize
//   leaves the service uninitialised.
// - A second "initialize", and any request once "shutdown" has been answered, is answered with
//   "Invalid request" (-32600); notifications after shutdown other than "exit" are dropped.
// - Requests of unknown methods are answered with "Method not found" (-32601); unknown
//   notifications are ignored.
// - "$/cancelRequest" cancels the named running request at its handler's next suspension
//   point; it is then answered with "Request cancelled" (-32800). "exit" ends serving.
// - Notification handlers start in reading order inside the serving loop (on its strand);
//   request handlers run as tasks of their own on the runtime's worker threads.
// - At most `concurrency` handlings are in progress; while that many are, reading stops (the
//   one message already read waits for room).
class Service {
 public:
  explicit Service(ServeOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Router& router() { return router_; }
  const Client& client() const { return client_; }
  ProtocolState state() const;

  // Serves until the input ends, the first framing or decoding error (after its one error
  // answer with a null id), or "exit". Requests already running are answered before it
  // returns; pending requests to the editor then fail. Call once.
  boost::asio::awaitable<void> serve(FrameReader& input, std::shared_ptr<ByteSink> output,
                                     std::shared_ptr<ServiceLayer> layer = nullptr);

 private:
  ServeOptions options_;
  Router router_;
  std::shared_ptr<detail::Connection> connection_;
  Client client_;
};

}  // namespace qelvok::jsonrpc
