// The diagnostics baseline file, which users and tools write: parsing any text never fails; a
// text that loads gives the same keys when its keys are written out again one per line; a
// refusal names a line of the text. The configured target is outside input too: a target that
// resolves names a path inside the workspace root.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "fuzz_target.hpp"
#include "lsp/baseline_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace baseline = qelvok::lsp::baseline_runtime;
using qelvok::fuzz::check;

// One workspace root per process, with a file and a folder for targets to meet; removed when
// the process ends.
struct WorkspaceRoot {
  fs::path path;
  WorkspaceRoot() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("qelvok-fuzz-baselines-{}", ::getpid());
    fs::create_directories(dir / "sub");
    if (std::FILE* f = std::fopen((dir / "qelvok-baseline.txt").c_str(), "w")) std::fclose(f);
    path = fs::canonical(dir);
  }
  ~WorkspaceRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& workspace_root() {
  static const WorkspaceRoot root;
  return root.path;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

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

  const auto resolved = baseline::resolve_baseline_target(workspace_root(), text);
  if (const auto* path = std::get_if<fs::path>(&resolved)) {
    check(inside(*path, workspace_root()), "a resolved target lies outside the workspace root");
  }
}
