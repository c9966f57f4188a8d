/*
 * Starts a server executable with pipes on its standard streams and exchanges Content-Length
 * framed JSON-RPC messages with it. Sending happens on the caller's thread, which blocks until the
 * bytes are written. Reader threads append output to buffers guarded by `mutex_` and signal
 * `changed_`; the stdout reader also cuts the bytes into frames and queues decoded messages, which
 * the wait functions then take. Teardown order matters: resume reading, close stdin, collect or
 * kill the child, join the readers, and only then close their descriptors.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qelvok::testsupport {

namespace json = boost::json;

std::string server_executable() { return QELVOK_SERVER_EXECUTABLE; }

namespace {

// Gives nullptr for a non-object as well as for a missing key, so the classifiers below accept any
// JSON, such as an array. A key holding JSON null still gives a pointer.
const json::value* member(const json::value& v, std::string_view key) {
  if (const auto* object = v.if_object()) return object->if_contains(key);
  return nullptr;
}

// Reads errno at the throw, so call it straight after the failed call, before anything else can
// change errno.
[[noreturn]] void fail_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
// end of its own stdin, it would never see end of file after `close_stdin`.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) fail_errno("pipe2");
}

}  // namespace

bool Message::is_response() const {
  // Tests presence, not value: `{"id":1,"result":null}` is a response.
  return member(json, "method") == nullptr && member(json, "id") != nullptr &&
         (member(json, "result") != nullptr || member(json, "error") != nullptr);
}
bool Message::is_notification() const {
  return member(json, "method") != nullptr && member(json, "id") == nullptr;
}
bool Message::is_request() const {
  return member(json, "method") != nullptr && member(json, "id") != nullptr;
}
std::string Message::method() const {
  const auto* m = member(json, "method");
  return m != nullptr && m->is_string() ? std::string(m->as_string()) : std::string();
}
const json::value* Message::id() const { return member(json, "id"); }
const json::value* Message::result() const { return member(json, "result"); }
const json::value* Message::error() const { return member(json, "error"); }
const json::value* Message::params() const { return member(json, "params"); }

std::string frame(std::string_view body) {
  // The length counts bytes, not characters; `{}` becomes "Content-Length: 2", a blank line, then
  // the body.
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

ServerProcess::ServerProcess(ServerOptions options) {
  // Environment: a copy of ours with the requested changes.
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Splits at the first '=', so `A=b=c` keeps the value `b=c`.
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  // Removals come before additions, so a name in both lists ends up set; for a name repeated in
  // `set_env` the last value wins.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.set_env) env[name] = value;
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into `env_strings`, which must be complete by now: a later push_back could
  // move the strings. The same holds for `arg_strings` and `argv` below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  arg_strings.push_back(options.executable);
  for (const auto& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  make_pipe(in_pipe);
  make_pipe(err_pipe);
  int out_fd = -1;
  if (options.stdout_path) {
    out_fd = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) fail_errno("open stdout_path");
    // A read end of -1 means there is no stdout to read; the cleanup, the thread start and
    // `wait_output_full` test for it.
    out_pipe[0] = -1;
    out_pipe[1] = out_fd;
  } else {
    make_pipe(out_pipe);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so only descriptors 0, 1 and 2 of these pipes survive
  // into the new program.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const int rc = ::posix_spawn(&pid_, options.executable.c_str(), &actions, nullptr, argv.data(),
                               envp.data());
  // The parent also drops the child's pipe ends here. If it kept the write ends of stdout and
  // stderr, the readers would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number instead of setting errno, hence no `fail_errno` here.
  if (rc != 0) {
    ::close(in_pipe[1]);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + options.executable);
  }
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];

  if (stdout_fd_ >= 0) {
    stdout_thread_ = std::thread([this] { read_stdout_loop(); });
  } else {
    // No stdout thread will ever set this flag, and without it `wait_for` and `wait_exit` would
    // sit out their full waits.
    stdout_done_ = true;
  }
  stderr_thread_ = std::thread([this] { read_stderr_loop(); });
}

ServerProcess::~ServerProcess() {
  // A paused reader would never finish and the join below would hang; a child blocked on a full
  // pipe could not exit either.
  resume_reading();
  close_stdin();
  // A child already collected must not be signalled, as its pid may belong to another process by
  // now. Otherwise it gets two seconds to end by itself after its input closes.
  if (!exit_status_) {
    if (!wait_exit(std::chrono::milliseconds(2000))) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::milliseconds(10000));
    }
  }
  if (stdout_thread_.joinable()) stdout_thread_.join();
  if (stderr_thread_.joinable()) stderr_thread_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

void ServerProcess::send_raw(std::string_view bytes) {
  if (stdin_fd_ < 0) throw std::logic_error("standard input of the server is closed");
  // A pipe write may accept only part of the data, so the loop continues with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("write to server stdin");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ServerProcess::send(const json::value& message) { send_raw(frame(json::serialize(message))); }

std::int64_t ServerProcess::request(std::string_view method, json::value params) {
  // The counter knows nothing of ids passed to `request_with_id`, so a test mixing both must pick
  // ids that do not collide.
  const std::int64_t id = next_id_++;
  request_with_id(id, method, std::move(params));
  return id;
}

void ServerProcess::request_with_id(const json::value& id, std::string_view method,
                                    json::value params) {
  json::object message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null means the member is left out; to send a literal `"params": null`, build the message and
  // use `send`.
  if (!params.is_null()) message["params"] = std::move(params);
  send(message);
}

void ServerProcess::notify(std::string_view method, json::value params) {
  json::object message{{"jsonrpc", "2.0"}, {"method", method}};
  // Unlike in `request_with_id`, null becomes an empty object here; `notify_without_params` leaves
  // the member out.
  message["params"] = params.is_null() ? json::value(json::object{}) : std::move(params);
  send(message);
}

void ServerProcess::notify_without_params(std::string_view method) {
  send(json::object{{"jsonrpc", "2.0"}, {"method", method}});
}

void ServerProcess::respond(const json::value& id, json::value result) {
  send(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

std::optional<Message> ServerProcess::initialize(json::value capabilities, bool send_initialized,
                                                 std::chrono::milliseconds timeout) {
  const auto id = request("initialize", json::object{{"processId", nullptr},
                                                     {"rootUri", nullptr},
                                                     {"capabilities", std::move(capabilities)}});
  auto response = wait_response(id, timeout);
  // An error response also counts as an answer; only a missing one suppresses the notification.
  if (response && send_initialized) notify("initialized", json::object{});
  return response;
}

std::optional<Message> ServerProcess::initialize_with_params(json::object params, bool send_initialized,
                                                             std::chrono::milliseconds timeout) {
  const auto id = request("initialize", std::move(params));
  auto response = wait_response(id, timeout);
  if (response && send_initialized) notify("initialized", json::object{});
  return response;
}

void ServerProcess::close_stdin() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    // Makes a second call harmless and lets `send_raw` throw instead of writing to a descriptor
    // number that may have been reused.
    stdin_fd_ = -1;
  }
}

// The predicate runs with `mutex_` held, so it must not call methods that lock it, such as
// `received`. Messages it rejects stay queued in order for later waits.
std::optional<Message> ServerProcess::wait_for(const std::function<bool(const Message&)>& predicate,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Fixed once, so wake-ups for other messages or for stderr do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (predicate(*it)) {
        Message found = std::move(*it);
        pending_.erase(it);
        return found;
      }
    }
    // Tested after the scan, so messages that arrived before the output ended are still found.
    if (stdout_done_) return std::nullopt;
    // The reader can queue a message between the deadline passing and this thread getting the lock
    // back, hence the second scan.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look before giving up.
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (predicate(*it)) {
          Message found = std::move(*it);
          pending_.erase(it);
          return found;
        }
      }
      return std::nullopt;
    }
  }
}

std::optional<Message> ServerProcess::wait_response(const json::value& id,
                                                    std::chrono::milliseconds timeout) {
  // Ids compare as JSON values, so the string "1" does not match the number 1. A server request
  // reusing the id is skipped because it has a method.
  return wait_for(
      [&](const Message& m) { return m.is_response() && m.id() != nullptr && *m.id() == id; },
      timeout);
}

std::optional<Message> ServerProcess::wait_notification(std::string_view method,
                                                        std::chrono::milliseconds timeout) {
  return wait_for([&](const Message& m) { return m.is_notification() && m.method() == method; },
                  timeout);
}

std::optional<Message> ServerProcess::next_message(std::chrono::milliseconds timeout) {
  return wait_for([](const Message&) { return true; }, timeout);
}

std::vector<Message> ServerProcess::received() const {
  std::lock_guard lock(mutex_);
  // `all_` mirrors the front of `frames_`: with 3 messages decoded and 5 frames recorded, only
  // indexes 3 and 4 are parsed. These bodies already parsed once in the reader.
  for (std::size_t i = all_.size(); i < frames_.size(); ++i) {
    const FrameBody& body = frames_[i];
    all_.push_back(Message{json::parse(std::string_view(stdout_raw_).substr(body.offset, body.length)),
                           body.received_at});
  }
  return all_;
}

std::string ServerProcess::stdout_bytes() const {
  std::lock_guard lock(mutex_);
  return stdout_raw_;
}

std::optional<std::string> ServerProcess::framing_problem() const {
  std::lock_guard lock(mutex_);
  return framing_problem_;
}

void ServerProcess::pause_reading() {
  std::lock_guard lock(mutex_);
  reading_paused_ = true;
}

void ServerProcess::resume_reading() {
  std::lock_guard lock(mutex_);
  reading_paused_ = false;
  changed_.notify_all();
}

bool ServerProcess::wait_output_full(std::chrono::milliseconds timeout) {
  if (stdout_fd_ < 0) return false;
  const int capacity = ::fcntl(stdout_fd_, F_GETPIPE_SZ);
  if (capacity <= 0) return false;
  // A page the reader left partly read is not filled again.
  const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int unread = 0;
    if (::ioctl(stdout_fd_, FIONREAD, &unread) != 0) return false;
    // With a capacity of 65536 and pages of 4096, 61440 unread bytes are enough. Pause reading
    // first, or the reader keeps draining the pipe.
    if (unread >= capacity - page) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The caller holds `mutex_`. Takes every complete frame from `parse_offset_` on and leaves a
// partial one for the next call. The first framing problem ends parsing for good, while raw bytes
// are still collected.
void ServerProcess::parse_frames_locked() {
  while (!framing_problem_) {
    std::string_view rest = std::string_view(stdout_raw_).substr(parse_offset_);
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (rest.size() > 8192) framing_problem_ = "header block without terminator";
      return;
    }
    std::string_view header = rest.substr(0, end);
    constexpr std::string_view prefix = "Content-Length: ";
    if (header.substr(0, prefix.size()) != prefix) {
      framing_problem_ = "unexpected header: " + std::string(header);
      return;
    }
    std::size_t length = 0;
    const auto digits = header.substr(prefix.size());
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // from_chars stops at the first non-digit, so requiring it to reach the end rejects trailing
    // text, including a second header line.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      framing_problem_ = "bad Content-Length: " + std::string(header);
      return;
    }
    if (rest.size() < end + 4 + length) return;  // body not complete yet
    const std::string_view body = rest.substr(end + 4, length);
    // The frame is read whole here; the parse that follows is the client's own time.
    const auto now = std::chrono::steady_clock::now();
    // The error-code overload matters: an exception escaping the reader thread would terminate the
    // test program.
    json::error_code ec_json;
    json::value parsed = json::parse(body, ec_json);
    if (ec_json) {
      framing_problem_ = "body is not JSON: " + std::string(body);
      return;
    }
    // Stores an offset because `stdout_raw_` may reallocate as it grows. For a first frame with
    // body `{}` the header ends at 17, so the offset is 21, the length 2 and the next frame starts
    // at 23.
    frames_.push_back(FrameBody{parse_offset_ + end + 4, length, now});
    pending_.push_back(Message{std::move(parsed), now});
    parse_offset_ += end + 4 + length;
  }
}

void ServerProcess::read_stdout_loop() {
  // Large enough to drain a server's enlarged pipe in one read.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    {
      // The inner scope releases the lock before the blocking read; otherwise a silent server
      // would lock out every other method.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !reading_paused_; });
    }
    const ssize_t n = ::read(stdout_fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    // End of file and a read error both end the stream, and waiters are woken so they need not run
    // into their timeouts.
    if (n <= 0) {
      stdout_done_ = true;
      changed_.notify_all();
      return;
    }
    stdout_raw_.append(buffer.data(), static_cast<std::size_t>(n));
    parse_frames_locked();
    changed_.notify_all();
  }
}

// Ignores `reading_paused_`, so the server can still log while its stdout is held back.
void ServerProcess::read_stderr_loop() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      stderr_done_ = true;
      changed_.notify_all();
      return;
    }
    stderr_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The status can be collected from the system only once, so later calls answer from the stored
  // value.
  if (!exit_status_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      // Polls without blocking so that the timeout can apply; 0 means the child is still running.
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // An exit code of 3 gives 3 and death by SIGKILL gives -9, so the two cannot be confused.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                         : (WIFSIGNALED(status) ? -WTERMSIG(status) : -1);
        break;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The pipes close when the process (and anything it spawned) has gone; wait for the readers
  // so that every byte it wrote is available.
  std::unique_lock lock(mutex_);
  // This wait comes on top of `timeout`, and its outcome is ignored: the status is returned even
  // if a descendant keeps a pipe open. A paused stdout reader may also use up the ten seconds.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return stdout_done_ && stderr_done_; });
  return exit_status_;
}

std::string ServerProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

bool ServerProcess::wait_stderr_contains(std::string_view needle,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The end of stderr also ends the wait, so the second search tells a match from a stream that
  // closed without one.
  return changed_.wait_for(lock, timeout, [&] {
    return stderr_.find(needle) != std::string::npos || stderr_done_;
  }) && stderr_.find(needle) != std::string::npos;
}

}  // namespace qelvok::testsupport
