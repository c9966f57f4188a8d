#pragma once
// Captures the process log while it lives: installs logging with the given directives into a
// temporary file, and uninstalls it again at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "profiling/log.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::testsupport {

class LogCapture {
 public:
  explicit LogCapture(std::string_view directives) : file_(std::tmpfile()) {
    profiling::detail::uninstall_logging_for_tests();
    profiling::init_logging_from(directives, std::nullopt, file_);
  }
  // The file is never closed: a server thread that read the logger just before it was
  // uninstalled may still be writing through it, and closing the stream under that write would
  // free what the write then uses. It stays reachable for the rest of the process (a temporary
  // file, gone when the process ends).
  ~LogCapture() {
    profiling::detail::uninstall_logging_for_tests();
    if (file_ != nullptr) retired_files().push_back(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far. The file is read through its descriptor at explicit offsets, so
  // the stream's position, where a server thread may be writing at this moment, never moves.
  std::string text() {
    if (file_ == nullptr) return {};
    std::fflush(file_);
    const int fd = ::fileno(file_);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

  // Waits up to `timeout` until `count(needles)` reaches `at_least`, for events a server thread
  // writes after the moment the test waited for; the count reached or the last one seen.
  std::size_t count_within(const std::vector<std::string>& needles, std::size_t at_least,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t n = count(needles);
      if (n >= at_least || std::chrono::steady_clock::now() >= deadline) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The number of lines holding every one of `needles`.
  std::size_t count(const std::vector<std::string>& needles) {
    const std::string all = text();
    std::size_t n = 0;
    std::size_t begin = 0;
    while (begin < all.size()) {
      std::size_t end = all.find('\n', begin);
      if (end == std::string::npos) end = all.size();
      const std::string_view line(all.data() + begin, end - begin);
      bool hit = true;
      for (const auto& needle : needles) hit = hit && line.find(needle) != std::string_view::npos;
      n += hit ? 1 : 0;
      begin = end + 1;
    }
    return n;
  }

 private:
  static std::vector<std::FILE*>& retired_files() {
    static auto* files = new std::vector<std::FILE*>();
    return *files;
  }

  std::FILE* file_;
};

}  // namespace qelvok::testsupport
