#include "jsonrpc/stdio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qelvok::jsonrpc {

namespace asio = boost::asio;

namespace {

// A duplicate of `fd` under an asynchronous descriptor when the descriptor can be polled; the
// original file status flags are restored when it goes.
class FdHandle {
 public:
  FdHandle(asio::any_io_executor executor, int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    int copy = ::dup(fd);
    if (copy < 0) return;
    try {
      auto d = std::make_unique<asio::posix::stream_descriptor>(executor);
      d->assign(copy);
      descriptor_ = std::move(d);
    } catch (const boost::system::system_error&) {
      ::close(copy);  // not pollable (a regular file, /dev/null): used directly
    }
  }
  ~FdHandle() {
    descriptor_.reset();
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  FdHandle(const FdHandle&) = delete;
  FdHandle& operator=(const FdHandle&) = delete;

  asio::posix::stream_descriptor* descriptor() { return descriptor_.get(); }
  int fd() const { return fd_; }

 private:
  int fd_;
  int flags_;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor_;
};

class FdSource final : public ByteSource {
 public:
  FdSource(asio::any_io_executor executor, int fd) : handle_(std::move(executor), fd) {}

  asio::awaitable<ReadResult> read_some(std::span<char> dest) override {
    if (auto* d = handle_.descriptor()) {
      auto [ec, n] = co_await d->async_read_some(asio::buffer(dest.data(), dest.size()),
                                                 asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) co_return ReadResult{};
      if (ec) co_return ReadResult{0, ReadError{ReadErrorKind::Io, ec.message()}};
      co_return ReadResult{n, std::nullopt};
    }
    for (;;) {
      ssize_t n = ::read(handle_.fd(), dest.data(), dest.size());
      if (n >= 0) co_return ReadResult{static_cast<std::size_t>(n), std::nullopt};
      if (errno != EINTR) co_return ReadResult{0, ReadError{ReadErrorKind::Io, std::strerror(errno)}};
    }
  }

 private:
  FdHandle handle_;
};

class FdSink final : public ByteSink {
 public:
  FdSink(asio::any_io_executor executor, int fd) : handle_(std::move(executor), fd) {}

  std::optional<std::string> write_now(std::string_view& bytes) override {
    auto* d = handle_.descriptor();
    if (d == nullptr) {
      // A descriptor that cannot be polled (a regular file, /dev/null) is written directly, whole.
      while (!bytes.empty()) {
        ssize_t n = ::write(handle_.fd(), bytes.data(), bytes.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::string(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return std::nullopt;
    }
    // What the pipe takes at once is written in place; only the rest waits for the reader.
    boost::system::error_code now;
    // Set once: asking again costs a system call per frame.
    if (!d->non_blocking()) d->non_blocking(true, now);
    while (!now && !bytes.empty()) {
      const std::size_t n = d->write_some(asio::buffer(bytes.data(), bytes.size()), now);
      if (n == 0) break;
      bytes.remove_prefix(n);
    }
    if (bytes.empty()) return std::nullopt;
    if (now && now != asio::error::would_block && now != asio::error::try_again && now != asio::error::interrupted)
      return now.message();
    return std::nullopt;
  }

  asio::awaitable<std::optional<std::string>> write_all(std::string_view bytes) override {
    if (auto* d = handle_.descriptor()) {
      if (auto failed = write_now(bytes)) co_return failed;
      if (bytes.empty()) co_return std::nullopt;
      // Each step hands the kernel all that is left, not asio's default of 64 KiB, so a frame of
      // many megabytes crosses the pipe in as few steps as the pipe's size allows.
      const auto whole_rest = [](const boost::system::error_code& error, std::size_t) -> std::size_t {
        return error ? 0 : std::size_t{1} << 30;
      };
      auto [ec, n] = co_await asio::async_write(*d, asio::buffer(bytes.data(), bytes.size()), whole_rest,
                                                asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return ec.message();
      co_return std::nullopt;
    }
    co_return write_now(bytes);
  }

 private:
  FdHandle handle_;
};

#ifdef F_SETPIPE_SZ
// Makes a pipe 1 MiB large. Not a pipe, or a size the system refuses: the pipe stays as it is.
void set_pipe_size(int fd) {
  constexpr int kPipeBytes = 1 << 20;
  const int current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current > 0 && current < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}
#endif

}  // namespace

std::unique_ptr<ByteSource> make_fd_source(asio::any_io_executor executor, int fd) {
#ifdef F_SETPIPE_SZ
  // A full-text change of a document of megabytes crosses a default 64 KiB pipe in dozens of
  // hand-overs between the editor and the server; a larger pipe takes it in a few.
  set_pipe_size(fd);
#endif
  return std::make_unique<FdSource>(std::move(executor), fd);
}

std::shared_ptr<ByteSink> make_fd_sink(asio::any_io_executor executor, int fd) {
  // A closed reader on the other end must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef F_SETPIPE_SZ
  // A large answer (a workspace edit of many megabytes) crosses a default 64 KiB pipe in a
  // thousand hand-overs between the two processes; a larger pipe takes it in far fewer.
  set_pipe_size(fd);
#endif
  return std::make_shared<FdSink>(std::move(executor), fd);
}

}  // namespace qelvok::jsonrpc
