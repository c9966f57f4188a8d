// The diagnostics baseline file, which users and tools write: reading any text never fails; a
// text that loads gives the same keys when its keys are written out again one per line; a
// refusal names a line of the text.
#include <string>
#include <variant>

#include <fmt/format.h>

#include "fuzz_target.hpp"
#include "lsp/baseline/baseline_file.hpp"

namespace {

namespace baseline = qelvok::lsp::baseline_runtime;
using qelvok::fuzz::check;

}  // namespace

QELVOK_FUZZ_TARGET(baselines) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  const auto parsed = baseline::parse_baseline_text(text);
  if (const auto* keys = std::get_if<qelvok::lsp::BaselineKeySet>(&parsed)) {
    std::string written;
    for (const std::uint64_t key : *keys) written += fmt::format("{:016x}\n", key);
    const auto again = baseline::parse_baseline_text(written);
    const auto* same = std::get_if<qelvok::lsp::BaselineKeySet>(&again);
    check(same != nullptr && *same == *keys, "written-out keys do not load as the same set");
  } else {
    const std::uint64_t line = std::get<std::uint64_t>(parsed);
    std::uint64_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    check(line >= 1 && line <= lines, "a refusal names a line the text does not have");
  }
}
