// Completion at every place of a script text against the fixture rule sets (and the same text
// read as a rules file and as a localisation file): whatever the text, every answer is a list
// whose items carry a label and a text edit on the cursor's line around the cursor (a script's
// word is replaced whole, a rules file's up to the cursor).
#include <set>

#include "analysis/completion/filter.hpp"
#include "analysis/completion/qzt.hpp"
#include "analysis/completion/request.hpp"
#include "analysis/completion/scope_names.hpp"
#include "fuzz_target.hpp"
#include "golden_runner.hpp"
#include "parser/parser.hpp"

namespace {

namespace ac = qelvok::analysis::completion;
namespace validation = qelvok::validation;
namespace st = qelvok::string_table;

constexpr const char* kCompletionRuleSets[] = {
    "tests/fixtures/validation/positions/rules",
    "tests/fixtures/validation/aliases/rules",
    "tests/fixtures/pipeline/completion_rules",
};

// At most this many places of one input are asked (the fuzzer's inputs are far smaller).
constexpr std::size_t kMaxPlaces = 4096;

void check_items(const ac::Items& items, std::uint32_t line, std::uint32_t character, std::string_view what) {
  for (const ac::CompletionItem& item : items) {
    qelvok::fuzz::check(item.text_edit.has_value(), std::string(what) + ": an item without a text edit");
    const ac::EditRange& r = item.text_edit->range;
    qelvok::fuzz::check(r.start_line == line && r.end_line == line && r.start_character <= character &&
                            character <= r.end_character,
                        std::string(what) + ": an edit off the cursor's line");
  }
}

// The places of the text: every character of every line, and one past each line's end.
std::vector<std::pair<std::uint32_t, std::uint32_t>> places(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::uint32_t line = 0, character = 0;
  for (std::size_t i = 0; i <= text.size() && out.size() < kMaxPlaces; ++i) {
    out.emplace_back(line, character);
    if (i == text.size()) break;
    if (text[i] == '\n') {
      ++line;
      character = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++character;
    }
  }
  return out;
}

}  // namespace

QELVOK_FUZZ_TARGET(completion) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  const auto where = places(text);
  for (const char* rules_dir : kCompletionRuleSets) {
    validation::testing::GoldenCase c;
    c.rules_dir = rules_dir;
    validation::ValidationInputs inputs = validation::testing::inputs_for(c);
    inputs.strings = st::with_overlay(validation::testing::runner_strings());
    const auto file = qelvok::parser::parse_string(text, inputs.strings);
    auto index = std::make_shared<const qelvok::index::type_index::TypeIndex>();
    inputs.type_index = index;
    qelvok::info::WorkspaceInfo info = qelvok::info::new_info();
    std::set<std::string> paths{"fuzz/unclaimed.txt"};
    for (const auto& type : inputs.rules->types)
      for (const auto& folder : type.path_options.paths)
        if (paths.size() < 4) paths.insert(folder + "/fuzz.txt");
    for (const std::string& path : paths) {
      for (const auto& [line, character] : where) {
        ac::CompletionContext context;
        context.rules = inputs.rules.get();
        context.info = &info;
        context.scopes = inputs.scopes;
        context.game = "stellaris";
        context.relative_path = path;
        const auto word = ac::request::word_at_cursor(text, line, character, "utf-16");
        context.typed = word.typed;
        auto build = ac::request::build_script(file, inputs, text, line, character, "utf-16", context,
                                               [](std::string_view) { return qelvok::support::TextSet{"a_key"}; });
        auto limited = ac::filter::limit_items(std::move(build.batch), word.typed, file.errors.empty(), true, 750, 1000);
        qelvok::fuzz::check(limited.items.size() <= 1000 || !limited.incomplete, "a filtered list over its cap");
        ac::request::apply_edit_range(limited.items, word);
        check_items(limited.items, line, character, "script");
      }
    }
  }
  for (const auto& [line, character] : where) {
    check_items(ac::qzt::rules_file_items(text, line, character, "utf-16"), line, character, "rules file");
    const auto context = ac::scope_names::loc_context_at(text, line, character, "utf-32");
    const auto range = ac::scope_names::loc_word_range(text, line, character, context, "utf-32");
    qelvok::fuzz::check(range.start_character <= range.end_character, "localisation: a reversed range");
  }
}
