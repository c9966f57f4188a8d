#pragma once
// The formatting pass of the workspace formatting command: formats each target's snapshot text
// and collects the documents that changed, the files refused for an unclosed quote or for a
// formatted text past the size limit, and the count of files skipped. Also the formatter options
// of one formatting request and the summary suffix of the command. Synchronous; takes no lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/edit_snapshot.hpp"
#include "parser/format_options.hpp"
#include "parser/formatter.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"

namespace qelvok::analysis::format {

// One document the pass changed: its URI text, the snapshot text it formatted (shared with the
// snapshot) and the single whole-document edit.
struct FormattedFile {
  std::string uri;
  std::shared_ptr<const std::string> text;
  std::vector<parser::FormatEdit> edits;
};

struct WorkspaceFormatOutcome {
  std::vector<FormattedFile> formatted;  // target order
  // "{path}: unclosed quote on line {n}", target order.
  std::vector<std::string> unclosed;
  // The files left as they are because their formatted text would be larger than the limit:
  // "{path}: formatted it would be {n} bytes, over the {limit}-byte limit of a listed script file",
  // target order.
  std::vector<std::string> oversized;
  // Targets without a snapshot or whose text has parse errors.
  std::uint64_t skipped = 0;
  // Targets that parse and whose top level holds bare words, such as a readme, notes or a
  // credits list: prose, not game scripts.
  std::uint64_t not_scripts = 0;
  // The snapshots passed in, handed back for the versions of the workspace edit.
  EditSnapshots snapshots;
};

// Formats the targets one after another. Nothing when the cancel flag is found set before a
// target (whatever was already formatted is dropped). A target whose formatted text (with its
// byte-order mark, as it would be saved) is longer than `max_bytes` is left out (0: no limit):
// the scan would no longer read it. `to_path` turns a URI text into the path the unclosed-quote
// and size lines name.
std::optional<WorkspaceFormatOutcome> format_files(std::vector<std::string> targets, EditSnapshots snapshots,
                                                   const parser::FormatOptions& options, std::uint64_t max_bytes,
                                                   const string_table::StringTable& table,
                                                   const std::atomic<bool>* cancel,
                                                   support::paths::UriToPathFn to_path);

// "; skipped {} (parse errors)" when skipped is not 0, then "; skipped {} (unclosed quotes,
// listed in the output)" when unclosed is not 0, then "; skipped {} (not game scripts)" when
// not_scripts is not 0, then "; skipped {} (over the size limit once formatted, listed in the
// output)" when oversized is not 0; empty when all are 0.
std::string skipped_suffix(std::uint64_t skipped, std::uint64_t unclosed, std::uint64_t not_scripts = 0,
                           std::uint64_t oversized = 0);

// Whether the tree's top level holds a bare word (a value without a key that is no block): prose
// or a list of names rather than a game script.
bool top_level_holds_words(const parser::ParsedFile& tree);

// The options of one formatting request: width, trimming and final line break from the
// settings; the indentation from the request (tabSize limited to 1..16, tabs unless
// insertSpaces).
parser::FormatOptions request_options(const parser::FormatOptions& settings, std::uint32_t tab_size,
                                      bool insert_spaces);

}  // namespace qelvok::analysis::format
