/*
 * Turns a test case into validation inputs, runs the validator on its script and gives the outcome
 * as plain text that a test can compare. Rules and scripts go through one string table, and each
 * rules directory is loaded once and then reused by later cases. From there a case takes one of
 * two paths: its findings are formatted as lines for comparison with a golden file, or they are
 * matched against annotations written in the script itself. The rest supplies type indexes built
 * in memory and a sorted list of corpus scripts.
 */
#include "golden_runner.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "game/game_id.hpp"
#include "game/scope_registry.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "../testsupport/golden.hpp"

namespace qelvok::validation::testing {
namespace {

std::string source_path(std::string_view relative) { return std::string(QELVOK_SOURCE_DIR) + "/" + std::string(relative); }

// Appends the text as a quoted JSON string. Escaping line feeds keeps each finding on one output
// line, which the line-based golden files depend on.
void json_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative,
        // compare below 0x20 and be escaped instead of copied through.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A finding without an end gives two numbers, such as [3,4]; one with an end gives four, such as
// [3,4,3,9].
std::string range_text(Position start, std::optional<Position> end) {
  if (!end) return fmt::format("[{},{}]", start.line, start.column);
  return fmt::format("[{},{},{},{}]", start.line, start.column, end->line, end->column);
}

}  // namespace

// Rules and scripts must both be interned here, because ids are only comparable within one table.
const string_table::StringTable& runner_strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

std::shared_ptr<const rules::RuleSet> fixture_rules(const std::string& rules_dir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const rules::RuleSet>> loaded;
  // Held during the load as well, so two threads asking for the same directory cannot both load
  // it.
  std::lock_guard lock(mutex);
  auto& slot = loaded[rules_dir];
  // The slot is filled only after a successful load, so if loading throws it stays null and the
  // next call tries again.
  if (!slot) {
    rules::LoadedRules result = rules::load_rules(source_path(rules_dir), runner_strings(), rules::kRulesScanBudget);
    slot = std::make_shared<const rules::RuleSet>(std::move(result.rules));
  }
  return slot;
}

ValidationInputs inputs_for(const GoldenCase& c) {
  ValidationInputs inputs;
  inputs.rules = fixture_rules(c.rules_dir);
  inputs.strings = runner_strings();
  inputs.type_index = c.type_index;
  inputs.rule_names = c.rule_names;
  inputs.inline_scripts = c.inline_scripts;
  inputs.localisation = c.localisation;
  inputs.loc_keys = c.loc_keys;
  inputs.variable_checks = c.variable_checks;
  const game::GameId game = game::parse_game_id(c.game);
  inputs.game = static_cast<std::uint8_t>(game);
  // For an unknown game the scope registry stays null. The rules must already be set here, since
  // the registry is built from their scopes and links.
  if (game::is_known(game)) {
    inputs.scopes =
        std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(inputs.rules->scopes, inputs.rules->links));
  }
  return inputs;
}

// Keeps the validator's order, so a change in the order of findings changes the golden output too.
// Related notes and a fix's cursor_only flag are not written, so tests of those must read the
// diagnostics directly.
std::string format_findings(const std::vector<ValidationDiagnostic>& findings) {
  std::string out;
  for (const ValidationDiagnostic& d : findings) {
    out += "{\"code\":";
    json_text(out, d.code.value_or(""));
    out += fmt::format(",\"severity\":{},\"range\":{},\"message\":", static_cast<int>(d.severity),
                       range_text(d.start, d.end));
    json_text(out, d.message);
    out += ",\"fix\":";
    if (!d.fix) {
      out += "null";
    } else {
      out += "{\"title\":";
      json_text(out, d.fix->title);
      out += ",\"edits\":[";
      for (std::size_t i = 0; i < d.fix->edits.size(); ++i) {
        const QuickFixEdit& e = d.fix->edits[i];
        if (i > 0) out += ',';
        // Doubled braces are how fmt writes one literal brace; the object is closed by hand after
        // the escaped replacement text.
        out += fmt::format("{{\"range\":[{},{},{},{}],\"text\":", e.start_line, e.start_col, e.end_line, e.end_col);
        json_text(out, e.replacement);
        out += '}';
      }
      out += "]}";
    }
    out += "}\n";
  }
  return out;
}

std::string run_golden(const GoldenCase& c) {
  const ValidationInputs inputs = inputs_for(c);
  const parser::ParsedFile file = parser::parse_string(c.text, runner_strings());
  return format_findings(ctx::run_validation(file, c.path, inputs, c.cancel, c.usages).diagnostics);
}

namespace {

struct Annotation {
  std::uint32_t line = 0;  // 1-based, as the parser counts
  std::uint32_t column = 0;
  std::string code;
  // When empty, any message matches, because searching for an empty string always succeeds.
  std::string message_part;
};

// The character column of byte `offset` in `line` (continuation bytes do not count).
std::uint32_t character_column(std::string_view line, std::size_t offset) {
  std::uint32_t column = 0;
  for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// The annotation a line holds: '#', spaces, carets, a space, a code, then an optional text.
std::optional<Annotation> read_annotation(std::string_view line) {
  // For "  #   ^^^ QZ105 text" the hash is at 2, the first caret at 6 and the space after the
  // carets at 9, which gives column 6, code QZ105 and message part "text".
  const std::size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
  const std::size_t caret = line.find_first_not_of(" \t", hash + 1);
  if (caret == std::string_view::npos || line[caret] != '^') return std::nullopt;
  std::size_t at = line.find_first_not_of('^', caret);
  // Carets not followed by a space make this an ordinary line, which then counts as code for the
  // annotations below it.
  if (at == std::string_view::npos || line[at] != ' ') return std::nullopt;
  std::string_view rest = line.substr(at + 1);
  const std::size_t space = rest.find(' ');
  Annotation a;
  a.column = character_column(line, caret);
  // Without a second space the count is npos, so the code takes the whole rest of the line.
  a.code = std::string(rest.substr(0, space));
  if (space != std::string_view::npos) a.message_part = std::string(rest.substr(space + 1));
  return a;
}

}  // namespace

std::string check_annotated(const GoldenCase& c) {
  std::vector<Annotation> expected;
  std::uint32_t line_number = 0;
  std::uint32_t code_line = 0;
  std::string_view text = c.text;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Otherwise a CRLF script would leave '\r' at the end of the code or message part, and nothing
    // would match.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    if (auto annotation = read_annotation(line)) {
      annotation->line = code_line;
      expected.push_back(std::move(*annotation));
    } else {
      code_line = line_number;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  const ValidationInputs inputs = inputs_for(c);
  // The annotations stay in the parsed text as comments, so the parser's line numbers agree with
  // those counted above.
  const parser::ParsedFile file = parser::parse_string(c.text, runner_strings());
  const auto found = ctx::run_validation(file, c.path, inputs, c.cancel, c.usages).diagnostics;
  // Each finding can satisfy one annotation only, so two identical findings need two annotations.
  std::vector<bool> matched(found.size(), false);
  std::string failures;
  for (const Annotation& a : expected) {
    bool hit = false;
    for (std::size_t i = 0; i < found.size() && !hit; ++i) {
      const ValidationDiagnostic& d = found[i];
      if (matched[i] || d.code.value_or("") != a.code || d.start.line != a.line ||
          d.start.column != a.column || d.message.find(a.message_part) == std::string::npos)
        continue;
      matched[i] = true;
      hit = true;
    }
    if (!hit) {
      failures += fmt::format("missing {} at {}:{}", a.code, a.line, a.column);
      if (!a.message_part.empty()) failures += " with \"" + a.message_part + "\"";
      failures += '\n';
    }
  }
  // Whatever no annotation claimed is a failure too, so a script without annotations asserts that
  // there are no findings.
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (matched[i]) continue;
    const ValidationDiagnostic& d = found[i];
    failures += fmt::format("unexpected {} at {}:{}: {}\n", d.code.value_or(""), d.start.line,
                            d.start.column, d.message);
  }
  return failures;
}

std::string compare_golden(std::string_view name, const std::string& actual) {
  return testsupport::compare_golden(source_path("tests/golden/validation/" + std::string(name) + ".txt"),
                                     actual);
}

// Only the names are set on the instances; their positions keep the defaults. Passing ready as
// false lets a test see how checks behave before indexing has finished.
std::shared_ptr<index::type_index::TypeIndex> index_with(std::string type, std::vector<std::string> names,
                                                         bool ready) {
  auto index = std::make_shared<index::type_index::TypeIndex>();
  index::type_index::TypeCollection collection;
  for (auto& name : names) {
    index::type_index::FoundInstance found;
    found.name = std::move(name);
    collection[type].push_back(std::move(found));
  }
  index->merge("common/x.txt", std::move(collection));
  index->ready = ready;
  return index;
}

std::filesystem::path corpus_dir() {
  return std::filesystem::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
}

std::vector<std::filesystem::path> corpus_script_files() {
  namespace fs = std::filesystem;
  const fs::path corpus = corpus_dir();
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overload reports a missing directory as false instead of throwing, so callers
  // get an empty list and can skip.
  if (!fs::is_directory(corpus, ec)) return files;
  for (const auto& item : fs::recursive_directory_iterator(corpus, ec))
    if (item.is_regular_file() && item.path().extension() == ".txt") files.push_back(item.path());
  // Directory iteration order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qelvok::validation::testing
