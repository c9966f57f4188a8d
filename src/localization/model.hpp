#pragma once
// The parsed form of localisation files, shared by every localisation feature: files with their
// entries and line errors, and the command chains found inside values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "localization/language.hpp"

namespace qelvok::localization {

// The file's path, created once per file and shared by every position inside it.
using SharedPath = std::shared_ptr<const std::string>;

// A position inside a localisation file; line and column are 1-based.
struct LocPosition {
  SharedPath file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const LocPosition& a, const LocPosition& b) noexcept {
    const bool same_file = a.file == b.file || (a.file && b.file && *a.file == *b.file);
    return same_file && a.line == b.line && a.column == b.column;
  }
};

// A line the parser could not read; `line` is 1-based.
struct LocLineError {
  std::string message;
  std::uint64_t line = 0;
  friend bool operator==(const LocLineError&, const LocLineError&) = default;
};

struct CommandArg;

// One segment of a command chain: a name (spaces and commas of the source dropped) with the
// arguments of its parentheses.
struct CommandSegment {
  std::string name;
  std::vector<CommandArg> args;
  friend bool operator==(const CommandSegment&, const CommandSegment&) = default;
};

// A parsed command chain such as `Root.GetName` or `GetDateText(Root.GetAge)`.
struct CommandChain {
  std::vector<CommandSegment> segments;
  friend bool operator==(const CommandChain&, const CommandChain&) = default;
};

// A command argument: a literal text (tag 0) or a nested chain (tag 1).
struct CommandArg {
  std::variant<std::string, CommandChain> value;
  friend bool operator==(const CommandArg&, const CommandArg&) = default;
};

// One `key:version "value"` line (or one language column of a CSV line).
struct LocalisationEntry {
  std::string key;    // trimmed
  std::string value;  // raw, quotes, escapes and trailing comment included
  std::vector<std::string> refs;              // keys of `$key$` references, in order
  std::vector<std::string> commands;          // simple commands `[...]`, in order
  std::vector<CommandChain> command_chains;  // parsed command chains, in order
  std::optional<std::uint32_t> version;
  LocPosition key_position;  // the entry's line, column 1
  // 0-based offset of `value` in its line, in characters.
  std::uint64_t value_start = 0;
  // The first character of the value outside the renderable set (never for CSV entries).
  std::optional<LocPosition> unexpected_char;

  bool has_commands() const noexcept { return !commands.empty() || !command_chains.empty(); }
  friend bool operator==(const LocalisationEntry&, const LocalisationEntry&) = default;
};

// The `TextEncoding` byte a file was decoded with (0 UTF-8 with BOM, 1 UTF-8, 2 Windows-1252),
// 255 when the caller did not know it.
inline constexpr std::uint8_t kEncodingUnknown = 255;
inline constexpr std::uint8_t kEncodingUtf8Bom = 0;

struct LocalisationFile {
  std::string path;
  // The header key as written, trimmed ("l_english"); for a CSV file the language's display name.
  std::string header;
  std::vector<LocalisationEntry> entries;
  std::vector<LocLineError> line_errors;  // always empty for CSV files
  bool is_csv = false;
  std::uint8_t encoding = kEncodingUnknown;
  Language language = Language::Unknown;
  friend bool operator==(const LocalisationFile&, const LocalisationFile&) = default;
};

}  // namespace qelvok::localization
