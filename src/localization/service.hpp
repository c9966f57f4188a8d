#pragma once
// Localisation documents: the choice between the CSV and YAML-like formats, the CSV reader, the
// header-only language probe and the loader form that words header failures.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "localization/model.hpp"
#include "localization/yaml_parser.hpp"

namespace qelvok::localization::service {

// A document's files, or a header failure (never for a CSV document).
using DocumentResult = std::variant<std::vector<LocalisationFile>, yaml_parser::HeaderError>;

// The file name's extension is "csv" (ASCII case ignored; exactly three characters after the
// name's last '.', which must not be its first character).
bool is_csv_path(std::string_view path) noexcept;

// Parses one document: a CSV path gives zero to four files (english, french, german, spanish
// columns) and never fails; any other path gives exactly one YAML-like file or its header
// failure. `encoding` is stored in every resulting file.
DocumentResult parse_loc_document(std::string_view path, std::string_view text, std::uint8_t encoding);

// A failed load: the path handed back with the message.
using LoadError = std::pair<std::string, std::string>;
using LoadResult = std::variant<std::vector<LocalisationFile>, LoadError>;

// The message of a header failure: "empty file after stripping comments" or
// "missing ':' in language header: {}".
std::string header_error_message(const yaml_parser::HeaderError& error);

// `parse_loc_document` with header failures worded and the path handed back.
LoadResult load_loc_file(std::string path, std::string text, std::uint8_t encoding);

// The language of a YAML-like file's header, parsing only up to the header line; `Unknown`
// when the header is missing, has no ':' or names no known language.
Language detect_file_language(std::string_view text, std::string_view path);

}  // namespace qelvok::localization::service

namespace qelvok::localization::validation {

// The first language (in table order) whose header key occurs in the name, ASCII case ignored.
Language language_in_file_name(std::string_view name);

struct UnknownHeaderLanguage {
  std::string path;
  friend bool operator==(const UnknownHeaderLanguage&, const UnknownHeaderLanguage&) = default;
};
struct NoLanguageInFileName {
  std::string path;
  friend bool operator==(const NoLanguageInFileName&, const NoLanguageInFileName&) = default;
};
struct LanguageMismatch {
  std::string path;
  Language name_language = Language::Unknown;
  Language header_language = Language::Unknown;
  friend bool operator==(const LanguageMismatch&, const LanguageMismatch&) = default;
};
using FileNameLanguageIssue = std::variant<UnknownHeaderLanguage, NoLanguageInFileName, LanguageMismatch>;

// Whether a YAML-like file's name and header agree on its language; nothing to report for
// "languages.yml" and for the "l_default" header.
std::optional<FileNameLanguageIssue> file_name_language_issue(std::string_view path, std::string_view header);

// The file name without its last extension ("..", and a name whose only '.' is its first
// character, are their own stem).
std::string_view file_stem(std::string_view path) noexcept;

}  // namespace qelvok::localization::validation
