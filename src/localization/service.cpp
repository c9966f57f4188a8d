/*
 * Turns the decoded text of one localisation document into file records, one per language column
 * for CSV paths and a single one for other paths. parse_loc_document picks the reader from the
 * path alone, and load_loc_file wraps it to turn a header failure into a path and message. The
 * language probe runs the same YAML-like parser on a shortened text, so its answer follows the
 * parser's own header rules. The validation half works on a path and a header string and compares
 * the languages they name.
 */
#include "localization/service.hpp"

#include <array>
#include <memory>
#include <optional>

#include "localization/loc_string.hpp"
#include "localization/text.hpp"

namespace qelvok::localization::service {
namespace {

// CSV column -> language; columns 0 (the key), 4 and past 5 are not read.
struct CsvColumn {
  std::size_t column;
  Language language;
};
// The position in this table is also the index into `groups` and the order of the returned files.
constexpr std::array<CsvColumn, 4> kCsvColumns = {{
    {1, Language::English},
    {2, Language::French},
    {3, Language::German},
    {5, Language::Spanish},
}};

// Each content line adds one entry to all four groups, with an empty value where the column is
// absent, so entry n has the same key in all four files.
std::vector<LocalisationFile> parse_csv(std::string_view path, std::string_view input, std::uint8_t encoding) {
  bool bom_dropped = false;
  if (input.size() > 2 && input.starts_with("\xEF\xBB\xBF")) {
    // One mark at most is removed. The flag is kept because columns on the first line still count
    // the mark as one character.
    input.remove_prefix(3);
    bom_dropped = true;
  }
  const SharedPath shared = std::make_shared<const std::string>(path);
  std::array<std::vector<LocalisationEntry>, kCsvColumns.size()> groups;
  bool any_line = false;
  std::vector<std::string_view> fields;

  yaml_parser::for_each_line(input, [&](std::size_t index, std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') return true;
    any_line = true;
    fields.clear();
    for (std::size_t start = 0;;) {
      const std::size_t semi = trimmed.find(';', start);
      if (semi == std::string_view::npos) {
        fields.push_back(trimmed.substr(start));
        break;
      }
      fields.push_back(trimmed.substr(start, semi - start));
      start = semi + 1;
    }
    const std::string key(text::trim(fields[0]));
    // Fields are cut from the trimmed line, so the characters trimmed from its start are added
    // back to give columns of the original line.
    const std::size_t base = text::leading_white_space_chars(line) + (index == 0 && bom_dropped ? 1 : 0);
    for (std::size_t g = 0; g < kCsvColumns.size(); ++g) {
      const std::size_t column = kCsvColumns[g].column;
      LocalisationEntry entry;
      entry.key = key;
      if (column < fields.size()) entry.value = std::string(fields[column]);
      if (entry.value.size() <= yaml_parser::kValueCap) loc_string::collect_value(entry.value, entry, false);
      entry.key_position = LocPosition{shared, index + 1, 1};
      // One character per separator plus the fields before the value. For "  KEY;Hi;Salut" the
      // French value starts at 2 + 2 + 3 + 2 = 9.
      std::size_t start = base + column;
      for (std::size_t f = 0; f < column && f < fields.size(); ++f) start += text::char_count(fields[f]);
      entry.value_start = start;
      groups[g].push_back(std::move(entry));
    }
    return true;
  });

  std::vector<LocalisationFile> files;
  // A text of blank lines and comments gives no files at all, not four empty ones.
  if (!any_line) return files;
  for (std::size_t g = 0; g < kCsvColumns.size(); ++g) {
    LocalisationFile file;
    file.path = std::string(path);
    file.header = std::string(language_name(kCsvColumns[g].language));
    file.entries = std::move(groups[g]);
    file.is_csv = true;
    file.encoding = encoding;
    file.language = kCsvColumns[g].language;
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

bool is_csv_path(std::string_view path) noexcept {
  const std::string_view name = text::file_name(path);
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A name such as ".csv" has no extension under this rule, while "a.b.CSV" is a CSV path.
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::ascii_iequals(name.substr(dot + 1), "csv");
}

DocumentResult parse_loc_document(std::string_view path, std::string_view text, std::uint8_t encoding) {
  if (is_csv_path(path)) return parse_csv(path, text, encoding);
  auto parsed = yaml_parser::parse(text, path);
  if (auto* error = std::get_if<yaml_parser::HeaderError>(&parsed)) return std::move(*error);
  auto& file = std::get<LocalisationFile>(parsed);
  // The parser leaves its unknown marker here, so the caller's encoding has to be written after
  // the parse.
  file.encoding = encoding;
  std::vector<LocalisationFile> files;
  files.push_back(std::move(file));
  return files;
}

std::string header_error_message(const yaml_parser::HeaderError& error) {
  if (const auto* missing = std::get_if<yaml_parser::HeaderMissingColon>(&error))
    return "missing ':' in language header: " + missing->line;
  return "empty file after stripping comments";
}

LoadResult load_loc_file(std::string path, std::string text, std::uint8_t encoding) {
  auto parsed = parse_loc_document(path, text, encoding);
  if (auto* error = std::get_if<yaml_parser::HeaderError>(&parsed))
    return LoadError{std::move(path), header_error_message(*error)};
  return std::move(std::get<std::vector<LocalisationFile>>(parsed));
}

// Cuts the text after its first content line and parses just that part, so the entries cost
// nothing. Without a content line the whole body is parsed, fails as empty and gives Unknown.
Language detect_file_language(std::string_view input, std::string_view path) {
  // The marks are not white space: left in place, they would make a leading comment look like the
  // header line.
  const std::string_view body = yaml_parser::skip_byte_order_marks(input);
  std::size_t end = body.size();
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t nl = body.find('\n', start);
    const std::size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
    const std::string_view rest = text::trim_start(body.substr(start, next - start));
    if (!rest.empty() && rest.front() != '#') {
      end = next;
      break;
    }
    start = next;
  }
  auto parsed = yaml_parser::parse(body.substr(0, end), path);
  if (const auto* file = std::get_if<LocalisationFile>(&parsed)) return file->language;
  return Language::Unknown;
}

}  // namespace qelvok::localization::service

namespace qelvok::localization::validation {

// The name is lowered but the header keys are used as they stand, so a match relies on the table
// holding them in lower case.
Language language_in_file_name(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  for (const Language language : kAllLanguages)
    if (lower.find(language_header_key(language)) != std::string::npos) return language;
  return Language::Unknown;
}

std::string_view file_stem(std::string_view path) noexcept {
  const std::string_view name = text::file_name(path);
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Reports one issue at most. The header is looked up before the name, so an unknown header hides a
// missing language in the name; the mismatch test runs when both are known.
std::optional<FileNameLanguageIssue> file_name_language_issue(std::string_view path, std::string_view header) {
  const std::string_view stem = file_stem(path);
  if (text::ascii_iequals(stem, "languages")) return std::nullopt;
  if (text::ascii_iequals(header, "l_default")) return std::nullopt;
  const Language header_lang = yaml_parser::header_language(header);
  if (header_lang == Language::Unknown) return UnknownHeaderLanguage{std::string(path)};
  const Language name_lang = language_in_file_name(stem);
  if (name_lang == Language::Unknown) return NoLanguageInFileName{std::string(path)};
  if (name_lang == header_lang) return std::nullopt;
  return LanguageMismatch{std::string(path), name_lang, header_lang};
}

}  // namespace qelvok::localization::validation
