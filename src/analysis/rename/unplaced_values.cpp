/*
 * Finds the words of one parsed file that spell a name where the rules do not describe them. A
 * walk over the tree collects every key, scalar value and bare value with that spelling, and the
 * recorded untold words then act as a filter on position and kind. A word recorded as conditional
 * is checked again against the current rules and type index; the others are taken from the record
 * as they are. The collected words hold views into the text and pointers into the tree, so both
 * must outlive the search.
 */
#include "analysis/rename/unplaced_values.hpp"

#include <algorithm>
#include <variant>

#include "rules/model.hpp"
#include "validation/rule_core/leaf.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::rename {

namespace {

std::string_view unquoted(std::string_view text) {
  // The length test keeps a lone quote mark whole instead of treating it as both ends of a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::string_view span_text(std::string_view text, parser::ByteSpan span) {
  // A span that is reversed or runs past the text gives an empty view, where the subtraction would
  // wrap or substr would throw. An empty view matches no name, since untold_places turns empty
  // names away.
  if (span.begin > span.end || span.end > text.size()) return {};
  return text.substr(span.begin, span.end - span.begin);
}

bool scalar(const parser::Value& value) {
  return std::holds_alternative<parser::Token>(value) || std::holds_alternative<parser::Quoted>(value);
}

// The name's position in a word written at `start`: inside the quotes of a quoted word.
parser::Position name_start(parser::Position start, std::string_view written) {
  // The column limit is respected: a start already at kMaxColumn is not moved.
  if (written.size() >= 2 && written.front() == '"' && start.column < parser::kMaxColumn) ++start.column;
  return start;
}

// A word of the file that spells the name: where it is, where the rules are asked about it, what
// it is and its statement's key.
struct Spelt {
  // The two positions differ for a quoted word. In x = "copper" the rules are asked at column 4,
  // on the quote, while the name itself is at column 5, which is the position compared with the
  // record.
  parser::Position at;
  parser::Position ask;
  info::UntoldKind kind;
  std::string_view key;
  std::vector<std::string_view> around;  // the keys of the statements around it, outermost first
  const parser::Value* value = nullptr;  // a bare word's value
  bool block = false;                    // a key or value: its statement's value is a block
};

// Visits a statement's key, then its value, then the statements inside its block, so a key that
// matches does not hide matches below it. Every hit takes its own copy of around, because that
// vector keeps changing during the walk.
void spelt_words(const parser::ParsedFile& file, std::string_view text, std::string_view name,
                 std::span<const parser::ChildRef> children, std::vector<std::string_view>& around,
                 std::vector<Spelt>& out) {
  for (const parser::ChildRef& ref : children) {
    const parser::Value* inner = nullptr;
    if (ref.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(ref);
      inner = &bare.value;
      const std::string_view written = span_text(text, bare.bytes);
      if (scalar(bare.value) && support::ascii_iequals(unquoted(written), name))
        out.push_back(Spelt{name_start(bare.start, written), bare.start, info::UntoldKind::Bare, {}, around, &bare.value});
    } else if (ref.kind == parser::ChildKind::Entry) {
      const parser::Entry& entry = file.entry(ref);
      inner = &entry.value;
      const std::string_view key = span_text(text, entry.key_bytes);
      if (support::ascii_iequals(unquoted(key), name))
        out.push_back(Spelt{name_start(entry.start, key), entry.start, info::UntoldKind::Key, unquoted(key), around,
                            nullptr, std::holds_alternative<parser::Block>(entry.value)});
      const std::string_view written = span_text(text, entry.value_bytes);
      if (scalar(entry.value) && support::ascii_iequals(unquoted(written), name))
        out.push_back(
            Spelt{name_start(entry.value_start, written), entry.value_start, info::UntoldKind::Value, unquoted(key), around});
    }
    const auto* block = inner != nullptr ? std::get_if<parser::Block>(inner) : nullptr;
    if (block == nullptr) continue;
    const bool keyed = ref.kind == parser::ChildKind::Entry;
    // Pushed only for a keyed block and popped after the recursion, so siblings see the same path.
    // A block without a key adds nothing to it.
    if (keyed) around.push_back(unquoted(span_text(text, file.entry(ref).key_bytes)));
    spelt_words(file, text, name, file.block(*block), around, out);
    if (keyed) around.pop_back();
  }
}

// Whether one of the keys is a call: it names an instance the index knows through a name template.
// The outermost key is a statement of the file's top level, which the types read as a definition
// (a scripted effect's own name), never a call.
bool inside_call(std::span<const std::string_view> around, const UntoldCheckInputs& inputs) {
  // The empty test must come first, as subspan(1) is undefined on an empty span. With a single key
  // around the word, the rest is empty and the answer is false.
  if (!inputs.type_index || around.empty()) return false;
  for (const std::string_view key : around.subspan(1)) {
    for (const info::NameTemplate& tmpl : inputs.templates) {
      const auto middle = info::references::template_middle(key, tmpl);
      if (middle && inputs.type_index->has_instance_ci(tmpl.type_name, *middle)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<UntoldPlace> untold_places(const parser::ParsedFile& file, std::string_view text, std::string_view path,
                                       std::string_view name, std::span<const info::UntoldWord> words,
                                       const UntoldCheckInputs& inputs, const string_table::StringTable& strings) {
  std::vector<UntoldPlace> out;
  if (name.empty() || words.empty()) return out;
  std::vector<Spelt> spelt;
  std::vector<std::string_view> around;
  spelt_words(file, text, name, file.children, around, spelt);
  std::optional<validation::ValidationInputs> asked;
  for (const Spelt& word : spelt) {
    const auto recorded = std::find_if(words.begin(), words.end(), [&](const info::UntoldWord& w) {
      return w.line == word.at.line && w.column == word.at.column && w.kind == word.kind;
    });
    // A word that spells the name but is not in the record is skipped: spelling alone does not
    // make it untold.
    if (recorded == words.end()) continue;
    if (recorded->conditional) {
      // Without rules a conditional word cannot be asked about again, so it is left out of the
      // result.
      if (!inputs.rules) continue;
      // Built at the first conditional word and reused for the later ones, so a file without any
      // never pays for it.
      if (!asked) {
        validation::ValidationInputs& made = asked.emplace();
        made.type_index = inputs.type_index;
        made.rule_names = inputs.rule_names;
        made.inline_scripts = inputs.inline_scripts;
        made.scopes = inputs.scopes;
        made.rules = inputs.rules;
        made.strings = strings;
        made.game = inputs.game;
        made.scope_checks = inputs.scope_checks;
        made.variable_checks = inputs.variable_checks;
      }
      const auto at = validation::rules_at_pos(file, path, *asked, word.ask.line, word.ask.column, false);
      // Only bare words carry a value pointer, and it picks the check: a bare value is tested
      // against the rules by its content, a keyed word by the form of its statement.
      const bool undescribed = word.value != nullptr ? undescribed_bare(at, *word.value, strings, *inputs.rules)
                                                     : undescribed_place(at, word.block);
      if (!undescribed || inside_call(word.around, inputs)) continue;
    }
    out.push_back(UntoldPlace{word.at, word.kind, recorded->reason, std::string(word.key)});
  }
  std::sort(out.begin(), out.end(), [](const UntoldPlace& a, const UntoldPlace& b) { return a.at < b.at; });
  return out;
}

namespace {

bool nothing_known(const std::optional<validation::RulesAtPos>& at) {
  // The missing result is tested first, which lets the rest of this line and the callers
  // dereference it.
  return !at || !at->key_context || at->clause_rules.empty() || at->field_rules.empty();
}

}  // namespace

bool undescribed_place(const std::optional<validation::RulesAtPos>& at, bool block) {
  if (nothing_known(at)) return true;
  // One rule that takes the form and is not ignored is enough to describe the place. For a plain
  // value (block false) whose key has only rules that take a block, no rule qualifies and the
  // place is undescribed.
  return std::all_of(at->field_rules.begin(), at->field_rules.end(), [&](const rules::RuleEntry& entry) {
    return !info::takes_statement_form(entry, block) || info::reads_as_ignored(entry);
  });
}

bool undescribed_bare(const std::optional<validation::RulesAtPos>& at, const parser::Value& value,
                      const string_table::StringTable& strings, const rules::RuleSet& rules) {
  if (nothing_known(at)) return true;
  return std::none_of(at->field_rules.begin(), at->field_rules.end(), [&](const rules::RuleEntry& entry) {
    // Rules of other types may stand in the same list; they are passed over, so a list without a
    // leaf value rule leaves the value undescribed.
    const auto* bare = std::get_if<rules::LeafValueRule>(&entry.rule);
    return bare != nullptr && !info::reads_as_ignored(entry) &&
           validation::rule_core::leaf::value_matches_field(bare->right, value, strings, rules);
  });
}

}  // namespace qelvok::analysis::rename
