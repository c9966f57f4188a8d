// Listing the rules files below a rules directory.
#include <algorithm>
#include <system_error>

#include "profiling/log.hpp"
#include "rules/load.hpp"
#include "support/text.hpp"
#include "rules/load_read.hpp"

namespace qelvok::rules {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

struct ListedEntry {
  std::string name;
  fs::path path;
  bool is_directory = false;
  bool is_link = false;
};

// Reads one directory's entries, sorted by file name as byte strings. Returns false when the
// directory cannot be opened.
bool read_directory(const fs::path& dir, std::vector<ListedEntry>& out,
                    std::vector<RulesDiagnostic>& findings) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    findings.push_back(make_rules_diagnostic(dir, "read directory error: " + error_text(ec),
                                             kCodeReadError));
    return false;
  }
  const fs::directory_iterator end;
  while (it != end) {
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    // Links are never followed: the entry's own status decides.
    fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec) {
      findings.push_back(make_rules_diagnostic(
          dir, "read directory error: " + error_text(status_ec), kCodeReadError));
    } else {
      ListedEntry e;
      e.name = entry.path().filename().native();
      e.path = entry.path();
      e.is_link = fs::is_symlink(status);
      e.is_directory = !e.is_link && fs::is_directory(status);
      out.push_back(std::move(e));
    }
    it.increment(ec);
    if (ec) {
      // The listing cannot go on past an entry it failed to read.
      findings.push_back(
          make_rules_diagnostic(dir, "read directory error: " + error_text(ec), kCodeReadError));
      break;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  return true;
}

// The text after the last '.' of a file name, when that '.' is not its first character.
std::string_view file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

bool is_modifiers_log(const fs::path& path) {
  return support::ascii_iequals(path.filename().native(), "modifiers.log") &&
         support::ascii_iequals(path.parent_path().filename().native(), "logs");
}

void list_rule_files(const fs::path& directory, std::vector<fs::path>& paths,
                     std::vector<RulesDiagnostic>& findings, std::uint64_t& allowance) {
  // Depth-first over an explicit stack, so that a deep tree cannot exhaust the thread's stack;
  // a directory's files come before the next entry of its parent.
  struct Frame {
    std::vector<ListedEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.emplace_back();
  if (!read_directory(directory, stack.back().entries, findings)) return;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    if (allowance == 0) {
      // The rest of the listing is passed over; say so, since no finding is made for it.
      profiling::warn("qelvok_rules::load",
                      "rules file allowance reached; the remaining rules files are not loaded",
                      {{"directory", directory.string()},
                       {"first_skipped", frame.entries[frame.next].path.string()},
                       {"loaded_files", static_cast<std::uint64_t>(paths.size())}});
      return;
    }
    ListedEntry entry = std::move(frame.entries[frame.next++]);
    if (entry.is_link) continue;
    if (entry.is_directory) {
      Frame child;
      if (read_directory(entry.path, child.entries, findings)) stack.push_back(std::move(child));
      continue;
    }
    if (support::ascii_iequals(file_extension(entry.name), "qzt") ||
        is_modifiers_log(entry.path)) {
      --allowance;
      paths.push_back(std::move(entry.path));
    }
  }
}

}  // namespace qelvok::rules
