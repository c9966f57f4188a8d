#pragma once
// Captures the process log while it lives: installs logging with the given directives into a
// temporary file, and uninstalls it again at the end.
#include <cstdio>
#include <string>
#include <string_view>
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
  ~LogCapture() {
    profiling::detail::uninstall_logging_for_tests();
    if (file_ != nullptr) std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string text() {
    if (file_ == nullptr) return {};
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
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
  std::FILE* file_;
};

}  // namespace qelvok::testsupport
