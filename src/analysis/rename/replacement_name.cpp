/*
 * Decides whether a new name fits the kind of symbol being renamed. Constants and localisation
 * keys are checked character by character. Script identifiers first pass a few character rules and
 * are then put through the real parser, so quoting and word breaks follow its reading and not a
 * second copy of its rules.
 */
#include "analysis/rename/replacement_name.hpp"

#include <string>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "parser/parser.hpp"
#include "string_table/string_table.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::rename {

namespace {

std::string_view expected_form(ReplacementNameKind kind) {
  switch (kind) {
    case ReplacementNameKind::AtConstant:
      return "an @constant with a non-empty identifier after @";
    case ReplacementNameKind::LocalisationKey:
      return "a localisation key containing letters, digits, underscores, dots or hyphens";
    case ReplacementNameKind::ScriptIdentifier:
      break;
  }
  return "one script identifier or a complete quoted name";
}

bool valid_at_constant(const std::vector<char32_t>& c) {
  // A lone @ is refused, as at least one identifier character must follow it.
  if (c.size() < 2 || c[0] != '@') return false;
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (!analysis::navigation::is_identifier_char(c[i])) return false;
  }
  return true;
}

bool valid_loc_key(std::string_view name) {
  if (name.empty()) return false;
  // Works on bytes and accepts ASCII only, so any byte of a non-ASCII letter refuses the key.
  for (const char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '.' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

constexpr bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The parser reads "name = name" back as one entry whose key and value are the whole name.
bool parses_as_one_token(std::string_view name, std::size_t n) {
  std::string text(name);
  text += " = ";
  text += name;
  const parser::ParsedFile file = parser::parse_string(text, string_table::new_table());
  // The count is tested before front() is called, and a name that splits into several statements
  // is refused here.
  if (!file.errors.empty() || file.children.size() != 1) return false;
  const parser::ChildRef ref = file.children.front();
  if (ref.kind != parser::ChildKind::Entry) return false;
  const parser::Entry& entry = file.entry(ref);
  if (entry.op != parser::Operator::Equals || parser::value_tag(entry.value) == parser::ValueTag::Block) return false;
  // The columns prove that nothing was dropped or split off. For foo, n is 3 and the text is "foo
  // = foo": the key starts at 0, the value at 6 (n + 3) and ends at 9 (2n + 3). n must count
  // characters, as the parser's columns do.
  return entry.start.column == 0 && entry.value_start.column == n + 3 && entry.value_end.column == 2 * n + 3;
}

bool valid_script_identifier(std::string_view name, const std::vector<char32_t>& c) {
  if (c.empty() || name == "\"\"") return false;
  std::size_t first = 0;
  std::size_t last = c.size();
  // Looks past a surrounding pair of quotes, so "@x" in quotes is refused just like a bare @x. The
  // size test keeps a single quote mark from counting as both ends.
  if (c.size() >= 2 && c.front() == '"' && c.back() == '"') {
    ++first;
    --last;
  }
  if (first < last && (c[first] == '@' || c[first] == '[')) return false;
  for (const char32_t ch : c) {
    // These are refused anywhere in the name, inside quotes too, before the parser is asked.
    if (ch == '$' || is_control(ch)) return false;
  }
  return parses_as_one_token(name, c.size());
}

}  // namespace

std::optional<RenameError> validate_replacement_name(std::string_view name, ReplacementNameKind kind) {
  // Starts as false, so a kind outside the three cases is refused, with the script identifier
  // wording.
  bool ok = false;
  switch (kind) {
    case ReplacementNameKind::AtConstant:
      ok = valid_at_constant(analysis::navigation::characters(name));
      break;
    case ReplacementNameKind::LocalisationKey:
      ok = valid_loc_key(name);
      break;
    case ReplacementNameKind::ScriptIdentifier:
      ok = valid_script_identifier(name, analysis::navigation::characters(name));
      break;
  }
  if (ok) return std::nullopt;
  return cancelled_error("replacement name must be " + std::string(expected_form(kind)));
}

}  // namespace qelvok::analysis::rename
