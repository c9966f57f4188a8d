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
#include <string_view>
#include <variant>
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
  // The files read from disk left as they are because a line formatting would rewrite holds bytes
  // their code page gives no character: "{path}: line {n} holds ...", target order.
  std::vector<std::string> lost_bytes;
  // Targets without a snapshot or whose text has parse errors.
  std::uint64_t skipped = 0;
  // Targets that parse and whose top level holds bare words, such as a readme, notes or a
  // credits list: prose, not game scripts.
  std::uint64_t not_scripts = 0;
  // The snapshots passed in, handed back for the versions of the workspace edit.
  EditSnapshots snapshots;
};

// Why one document's formatting writes nothing.
struct Refusal {
  enum class Kind : std::uint8_t {
    OverLimit,   // the formatted text would be larger than the limit of a listed script file
    LostBytes,   // a line to rewrite holds U+FFFD where the file's bytes had no character
  };
  Kind kind = Kind::OverLimit;
  // "formatted it would be {n} bytes, over the {limit}-byte limit of a listed script file", or
  // "line {n} holds bytes that its code page gives no character, which an edit cannot write back".
  std::string reason;
};
using GuardedEdits = std::variant<std::vector<parser::FormatEdit>, Refusal>;

// The edits of one formatting answer for `text` as they may be written, from the formatted text:
// none when it equals the text; refused when it is longer than `max_bytes` (0: no limit), since
// the scan would no longer read it; for a text read from disk that holds U+FFFD (and no
// byte-order mark: a file that is no valid UTF-8 is decoded as Windows-1252, its undefined bytes
// becoming U+FFFD, and loses its mark), the lines holding it are kept as they are
// (`parser::format::edits_keeping_lines_with`) or the answer is refused; else one edit of the
// whole document.
GuardedEdits guard_formatted(std::string_view text, std::string formatted, bool from_disk, std::uint64_t max_bytes);
// The same from edits of `text` (a range formatted, say).
GuardedEdits guard_edits(std::string_view text, std::vector<parser::FormatEdit> edits, bool from_disk,
                         std::uint64_t max_bytes);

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
// output)" when oversized is not 0, then "; skipped {} (bytes without a character in their code
// page, listed in the output)" when lost_bytes is not 0; empty when all are 0.
std::string skipped_suffix(std::uint64_t skipped, std::uint64_t unclosed, std::uint64_t not_scripts = 0,
                           std::uint64_t oversized = 0, std::uint64_t lost_bytes = 0);

// Whether the tree's top level holds a bare word (a value without a key that is no block): prose
// or a list of names rather than a game script.
bool top_level_holds_words(const parser::ParsedFile& tree);

// The options of one formatting request: width, trimming and final line break from the
// settings; the indentation from the request (tabSize limited to 1..16, tabs unless
// insertSpaces).
parser::FormatOptions request_options(const parser::FormatOptions& settings, std::uint32_t tab_size,
                                      bool insert_spaces);

}  // namespace qelvok::analysis::format
