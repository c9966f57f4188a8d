/*
 * Runs the descriptor-backed byte source and sink against real pipes and a temporary file,
 * checking that bytes cross unchanged and that a vanished reader is reported. The tests keep
 * ownership of the descriptors: each stays open while its source or sink exists, and the test
 * closes it only after that object is gone. Blocking work on the far end of a pipe runs in a
 * helper thread.
 */
#include "jsonrpc/stdio.hpp"

#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace qelvok::jsonrpc {
namespace {

std::string read_all(boost::asio::io_context& ctx, ByteSource& source) {
  return test::run_on(ctx, [&]() -> boost::asio::awaitable<std::string> {
    std::string out;
    // Smaller than the input on purpose: the 52-byte frame used below needs at least eight reads,
    // so reassembly is tested too.
    char buf[7];
    for (;;) {
      auto r = co_await source.read_some(std::span<char>(buf, sizeof buf));
      EXPECT_FALSE(r.error);
      if (r.error || r.bytes == 0) co_return out;
      out.append(buf, r.bytes);
    }
  }());
}

TEST(FdSource, ReadsPipesAndRegularFilesToTheEnd) {
  const std::string text = test::frame(R"({"jsonrpc":"2.0","method":"x"})");
  boost::asio::io_context ctx;

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Closing the write end is what lets the read loop finish; while it stayed open, an empty pipe
  // would not count as the end of input.
  std::thread writer([&] {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
  });
  auto from_pipe = make_fd_source(ctx.get_executor(), fds[0]);
  EXPECT_EQ(read_all(ctx, *from_pipe), text);
  writer.join();
  from_pipe.reset();
  ::close(fds[0]);

  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  // The source reads the descriptor directly, so stdio's buffer must be flushed and the offset put
  // back to zero first.
  std::fflush(file);
  std::rewind(file);
  auto from_file = make_fd_source(ctx.get_executor(), ::fileno(file));
  EXPECT_EQ(read_all(ctx, *from_file), text);
  from_file.reset();
  std::fclose(file);
}

TEST(FdSink, WritesWholeBytesAndReportsAClosedReader) {
  boost::asio::io_context ctx;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int flags = ::fcntl(fds[1], F_GETFL);
  auto sink = make_fd_sink(ctx.get_executor(), fds[1]);
  auto failed = test::run_on(ctx, sink->write_all("Content-Length: 2\r\n\r\n{}"));
  EXPECT_FALSE(failed);
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Content-Length: 2\r\n\r\n{}");

  ::close(fds[0]);  // the reader goes away: a failure, not the end of the process
  failed = test::run_on(ctx, sink->write_all("more"));
  EXPECT_TRUE(failed);
  sink.reset();
  EXPECT_EQ(::fcntl(fds[1], F_GETFL), flags);  // the descriptor's flags are as before
  ::close(fds[1]);
}

TEST(FdSink, AFrameLargerThanThePipeIsWrittenWholeAsTheReaderDrainsIt) {
  boost::asio::io_context ctx;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(1 << 20, ' ');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&got, fd = fds[0]] {
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  {
    auto sink = make_fd_sink(ctx.get_executor(), fds[1]);
    EXPECT_FALSE(test::run_on(ctx, sink->write_all(big)));
    EXPECT_FALSE(test::run_on(ctx, sink->write_all("tail")));
  }
  ::close(fds[1]);
  // The reader stops only once the write end is closed, and `got` may be read here only after the
  // join.
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(got == big + "tail");
}

}  // namespace
}  // namespace qelvok::jsonrpc
