#pragma once

// End-to-end test client: runs the built qelvok-server as a child process, writes framed
// JSON-RPC messages to its standard input, reads the frames it writes on standard output and
// collects its standard error and exit status.

#include <sys/types.h>

#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qelvok::testsupport {

// Generous by default: the machine running the tests may be loaded.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};

// Path of the built qelvok-server binary.
std::string server_executable();

struct ServerOptions {
  std::string executable = server_executable();
  std::vector<std::string> args;
  // Environment changes applied to a copy of the test's own environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  // When set, the child's standard output goes to this file instead of the pipe the client
  // reads (for example "/dev/full" to make writes fail). No frames are read then.
  std::optional<std::string> stdout_path;
};

// A message the server sent, as decoded from one frame.
struct Message {
  boost::json::value json;
  // When the client finished reading the frame.
  std::chrono::steady_clock::time_point received_at{};

  bool is_response() const;                // has "id" and "result" or "error", no "method"
  bool is_notification() const;            // has "method", no "id"
  bool is_request() const;                 // has "method" and "id"
  std::string method() const;              // "" when absent
  const boost::json::value* id() const;    // nullptr when absent
  const boost::json::value* result() const;
  const boost::json::value* error() const;
  const boost::json::value* params() const;
};

// "Content-Length: N\r\n\r\n" followed by the body.
std::string frame(std::string_view body);

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();  // kills the child if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // --- writing to the server's standard input ---
  void send_raw(std::string_view bytes);
  void send(const boost::json::value& message);  // framed
  // Sends a request with a fresh integer id and returns that id.
  std::int64_t request(std::string_view method, boost::json::value params = nullptr);
  void request_with_id(const boost::json::value& id, std::string_view method,
                       boost::json::value params = nullptr);
  void notify(std::string_view method, boost::json::value params = nullptr);
  void notify_without_params(std::string_view method);
  void respond(const boost::json::value& id, boost::json::value result);
  // Sends initialize (with the given capabilities) and waits for its answer; sends
  // "initialized" when `send_initialized`. Returns the initialize response.
  std::optional<Message> initialize(boost::json::value capabilities = boost::json::object{},
                                    bool send_initialized = true,
                                    std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends initialize with `params` as the whole InitializeParams and waits for its answer;
  // sends "initialized" when `send_initialized`. Returns the initialize response.
  std::optional<Message> initialize_with_params(boost::json::object params, bool send_initialized = true,
                                                std::chrono::milliseconds timeout = kDefaultTimeout);
  void close_stdin();

  // --- reading what the server wrote ---
  // Waits for the first not yet taken message that satisfies the predicate and takes it.
  std::optional<Message> wait_for(const std::function<bool(const Message&)>& predicate,
                                  std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<Message> wait_response(const boost::json::value& id,
                                       std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<Message> wait_notification(std::string_view method,
                                           std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<Message> next_message(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Every message received so far, taken or not, in arrival order.
  std::vector<Message> received() const;
  // Every byte the server wrote on standard output so far.
  std::string stdout_bytes() const;
  // Set when the server's output could not be parsed as frames.
  std::optional<std::string> framing_problem() const;
  // Stops reading the server's standard output (after a read under way) until `resume_reading`, as
  // an editor busy elsewhere does: the server's writes fill the pipe, then wait for the reader.
  void pause_reading();
  void resume_reading();
  // Waits until the unread output fills the pipe (within a page): a write of the server waits.
  bool wait_output_full(std::chrono::milliseconds timeout = kDefaultTimeout);

  // --- end of the process ---
  // Waits for the process to end; the exit status, or -(signal number) for a signal, or none on
  // timeout. Standard output and standard error are read to their end before returning.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
  std::string stderr_text() const;
  // Waits until standard error holds `needle`.
  bool wait_stderr_contains(std::string_view needle,
                            std::chrono::milliseconds timeout = kDefaultTimeout);
  pid_t pid() const { return pid_; }

 private:
  void read_stdout_loop();
  void read_stderr_loop();
  void parse_frames_locked();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::int64_t next_id_ = 1;
  std::optional<int> exit_status_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_raw_;
  std::size_t parse_offset_ = 0;
  // The history of `received()`: where each frame's body lies in `stdout_raw_` and when it was
  // read. The bodies are parsed again when the history is asked for (`all_` keeps those already
  // parsed), so that reading a frame costs one parse, not a parse and a deep copy.
  struct FrameBody {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::chrono::steady_clock::time_point received_at{};
  };
  std::vector<FrameBody> frames_;
  mutable std::vector<Message> all_;
  std::deque<Message> pending_;
  std::optional<std::string> framing_problem_;
  std::string stderr_;
  bool stdout_done_ = false;
  bool reading_paused_ = false;
  bool stderr_done_ = false;

  std::thread stdout_thread_;
  std::thread stderr_thread_;
};

}  // namespace qelvok::testsupport
