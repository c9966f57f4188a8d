#pragma once
// Inline scripts: the registry of parsed inline-script files, the naming of a script from its
// path, the copying (grafting) of a script's tree into a calling file with its `$param$`
// references substituted, and the reasons a call is refused.
//
// An inline-script file lives under "common/inline_scripts/"; its name is its path after that
// folder, without ".txt", with forward slashes and ASCII letters lower-cased
// (common/inline_scripts/Foo/bar.txt is "foo/bar"). The registry is filled by the workspace scan
// and the document pipeline under the server state's write lock; validation runs only read it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::validation {

struct InlineScriptEntry {
  std::string path;  // as registered
  std::shared_ptr<const parser::ParsedFile> file;  // parsed without comments
};

struct InlineScriptRegistry {
  support::TextMap<InlineScriptEntry> scripts;  // by normalised script name
};

namespace inline_script {

// The folder of inline-script files, and the same without its trailing '/' as messages name it.
inline constexpr std::string_view kFolder = "common/inline_scripts/";
inline constexpr std::string_view kFolderName = "common/inline_scripts";
// A call may expand scripts at most this many levels deep.
inline constexpr std::size_t kMaxNesting = 5;

// The parameters of one call: normalised parameter name → value text.
using Parameters = support::TextMap<std::string>;

enum class ErrorKind : std::uint8_t {
  NotBlock = 0,
  MissingScript = 1,
  UnknownScript = 2,
  CallsItself = 3,
  TooDeep = 4,
  BudgetExceeded = 5,
};

struct InlineScriptError {
  ErrorKind kind = ErrorKind::NotBlock;
  std::string name;  // the script name as written (kinds 2 to 4)
};

// "\" → "/" and ASCII capitals → small letters; everything else unchanged.
std::string normalize_separators(std::string_view text);

// The script name of an inline-script path, or none for a path outside the folder or whose
// name would be empty.
std::optional<std::string> script_name_from_path(std::string_view path);

// Registers (or replaces) the script of an inline-script path and returns its name; none, and
// nothing stored, for any other path.
std::optional<std::string> register_script(InlineScriptRegistry& registry, std::string_view path,
                                           std::shared_ptr<const parser::ParsedFile> file);

// Removes the script of an inline-script path; its name when an entry was removed.
std::optional<std::string> unregister_script(InlineScriptRegistry& registry, std::string_view path);

// The entry of a script; the name is normalised first.
const InlineScriptEntry* find_script(const InlineScriptRegistry& registry, std::string_view name);

// The text with every `$name$` whose normalised name is a parameter replaced by its value;
// none when nothing was replaced. Pairs of '$' are taken from left to right.
std::optional<std::string> substitute_parameters(const Parameters& parameters, std::string_view text);

// The ids of a token after substitution: unchanged when the text does not resolve or nothing
// was substituted, else the ids of the new text interned in `table`.
string_table::InternedText reintern_token(string_table::InternedText token, const string_table::StringTable& table,
                                          const Parameters& parameters);

// Copies the source children (and everything below them) into `destination`, re-interning
// every key and token with the parameters substituted. Positions, flags and operators are kept,
// so they still refer to the script file. Returns the new children in source order; their
// nested blocks are stored before them.
std::vector<parser::ChildRef> graft_children(const parser::ParsedFile& source,
                                             std::span<const parser::ChildRef> children,
                                             const string_table::StringTable& table, const Parameters& parameters,
                                             parser::ParsedFile& destination);

// The display text of a refused call.
std::string display_error(const InlineScriptError& error);

}  // namespace inline_script
}  // namespace qelvok::validation
