// Reading the keys of a diagnostics baseline text. Kept apart from the file's loading, which
// needs the access checks and the runtime, so that the reader alone can be exercised.
#include "lsp/baseline/baseline_file.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::baseline_runtime {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::variant<BaselineKeySet, std::uint64_t> parse_baseline_text(std::string_view text) {
  BaselineKeySet keys;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto newline = text.find('\n', start);
    const bool last = newline == std::string_view::npos;
    if (last) newline = text.size();
    auto end = newline;
    if (!last && end > start && text[end - 1] == '\r') --end;
    ++number;
    const auto line = support::trim_white_space(text.substr(start, end - start));
    start = newline + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.size() != 16) return number;
    std::uint64_t key = 0;
    for (const char c : line) {
      const int v = hex_value(c);
      if (v < 0) return number;
      key = (key << 4) | static_cast<std::uint64_t>(v);
    }
    keys.insert(key);
  }
  return keys;
}

}  // namespace qelvok::lsp::baseline_runtime
