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

namespace qelvok::validation::testing {
namespace {

std::string source_path(std::string_view relative) { return std::string(QELVOK_SOURCE_DIR) + "/" + std::string(relative); }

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
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string range_text(Position start, std::optional<Position> end) {
  if (!end) return fmt::format("[{},{}]", start.line, start.column);
  return fmt::format("[{},{},{},{}]", start.line, start.column, end->line, end->column);
}

}  // namespace

const string_table::StringTable& runner_strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

std::shared_ptr<const rules::RuleSet> fixture_rules(const std::string& rules_dir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const rules::RuleSet>> loaded;
  std::lock_guard lock(mutex);
  auto& slot = loaded[rules_dir];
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
  if (game::is_known(game)) {
    inputs.scopes =
        std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(inputs.rules->scopes, inputs.rules->links));
  }
  return inputs;
}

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

std::string compare_golden(std::string_view name, const std::string& actual) {
  const std::string path = source_path("tests/golden/validation/" + std::string(name) + ".txt");
  const char* update = std::getenv("QELVOK_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing golden file " + path + "; actual:\n" + actual;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return {};
  return "golden " + path + " differs.\nexpected:\n" + expected.str() + "actual:\n" + actual;
}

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
  if (!fs::is_directory(corpus, ec)) return files;
  for (const auto& item : fs::recursive_directory_iterator(corpus, ec))
    if (item.is_regular_file() && item.path().extension() == ".txt") files.push_back(item.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qelvok::validation::testing
