/*
 * Works out what a completion request offers and which stretch of text each answer replaces. One
 * part measures the word around the cursor in position units; another asks the rules what fits at
 * the cursor and builds root snippets, values or clause keys from them. The build reads the typed
 * word, rules and path from the caller's context, so these must be set first, and it writes the
 * scope and localisation candidates back there. Finished items then trade their insert text for a
 * text edit. The scripted-localisation checks scan plain text instead of the parse tree. Nothing
 * else is kept between calls.
 */
#include "analysis/completion/request.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/filter.hpp"
#include "index/path_match.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::completion::request {

namespace {

using Clock = std::chrono::steady_clock;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" adds one.
std::uint32_t character_count(std::string_view text) {
  std::uint32_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Ignore fields wrap another field, so the test follows `inner`, which must not be null. The depth
// limit ends the recursion on a very long or circular chain, which then counts as no localisation
// field.
bool field_is_localisation(const rules::Field& field, std::uint32_t depth) {
  if (std::holds_alternative<rules::LocalisationField>(field)) return true;
  if (const auto* ignore = std::get_if<rules::IgnoreField>(&field))
    return depth < 64 && field_is_localisation(*ignore->inner, depth + 1);
  return false;
}

// The value path: localisation candidates when a rule takes a key, then the value builder.
CompletionBatch value_path(std::span<const rules::RuleEntry> rules, CompletionContext& context,
                           const LocCandidateLookup& loc_candidates) {
  // The context belongs to the caller, so candidates left from an earlier field are dropped even
  // when no new lookup follows.
  context.loc_candidates.clear();
  if (has_localisation_field(rules) && loc_candidates) context.loc_candidates = loc_candidates(context.typed);
  return builders::value_completions(rules, context);
}

// The span only views the list, which must outlive it.
std::span<const rules::RuleEntry> span_of(const rules::RuleList& list) {
  return std::span<const rules::RuleEntry>(list.begin(), list.end());
}

}  // namespace

// A single forward pass keeps the latest word start both in bytes, to cut the text, and in
// position units, for the ranges. With the prefix `a = root.ow` and the cursor at 11, the word
// range is 4 to 11 and the link range 9 to 11.
WordAtCursor word_before_cursor(std::string_view prefix, std::uint32_t line, std::uint32_t character,
                                std::string_view encoding, std::u32string_view breaks) {
  const bool characters = support::paths::counts_characters(encoding);
  std::size_t start = 0;
  std::uint32_t units = 0, start_units = 0, link_units = 0;
  for (std::size_t i = 0; i < prefix.size();) {
    const auto d = support::unicode::decode_utf8(prefix, i);
    i += d.length;
    // The units are added before the break test, so a start recorded below lies just after the
    // breaking character.
    units += support::paths::position_units_of(d.code_point, characters);
    if (support::unicode::is_white_space(d.code_point) || breaks.find(d.code_point) != std::u32string_view::npos) {
      start = i;
      start_units = units;
      // A new word also restarts the link; otherwise a '.' in an earlier word would still set its
      // start.
      link_units = units;
    } else if (d.code_point == '.') {
      link_units = units;
    }
  }
  WordAtCursor word;
  word.range = EditRange{line, start_units, line, character};
  word.link_range = EditRange{line, link_units, line, character};
  word.typed = std::string(prefix.substr(start));
  return word;
}

const EditRange& WordAtCursor::range_for(std::string_view label) const {
  return label.find('.') == std::string_view::npos ? link_range : range;
}

namespace {

// Besides white space and an operator, what ends the word under the cursor after it.
constexpr std::u32string_view kWordEnds = U"#{}\"";

// Whether an operator ("=", "<", ">", "!=", "?=") begins the text.
bool starts_with_operator(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  // A lone '!' or '?' is no operator and may stay part of a word; it counts only with '=' right
  // after it.
  return c == '=' || c == '<' || c == '>' || ((c == '!' || c == '?') && text.size() > 1 && text[1] == '=');
}

// The length of the conditional parameter block's opening marker (`[[NAME]` or `[[!NAME]`) the
// text begins with; 0 when it begins with none.
std::size_t opening_marker_length(std::string_view text) {
  // `[[!flag]x` gives 8: two brackets, the '!', four letters and the closing bracket.
  if (!text.starts_with("[[")) return 0;
  std::size_t at = 2;
  if (at < text.size() && text[at] == '!') ++at;
  const std::size_t name = at;
  while (at < text.size() && text[at] != '[' && text[at] != ']') ++at;
  // An empty name, or one that runs to the end of the text, gives 0, so a marker still being typed
  // stays in the word.
  if (at == name || at >= text.size()) return 0;
  return at + 1;
}

}  // namespace

WordAtCursor word_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                            std::string_view encoding) {
  const std::string_view whole = support::paths::line_at(text, line);
  const std::string_view prefix = support::paths::line_prefix_at(text, line, character, encoding);
  WordAtCursor word = word_before_cursor(prefix, line, character, encoding, U"={}\"");
  // Opening markers of conditional parameter blocks written against the word
  // (`[[flag]has_country_flag`) are no part of it: it starts after them, as when spaced.
  std::size_t marked = 0;
  while (const std::size_t length = opening_marker_length(std::string_view(word.typed).substr(marked))) marked += length;
  if (marked != 0) {
    // The new start is measured before the erase below, because it needs the width of the text
    // being removed. For `[[flag]has_country_flag` at the line start, it moves from 0 to 7.
    const std::uint32_t start = word.range.start_character +
                                support::paths::chars_to_position_units(word.typed.substr(0, marked), UINT32_MAX, encoding);
    word.typed.erase(0, marked);
    word.range.start_character = start;
    // A '.' after the marker already puts the link start further right, and that one is kept;
    // without a '.', the link must not begin inside the marker.
    word.link_range.start_character = std::max(word.link_range.start_character, start);
  }
  // Brackets the word opened before the cursor; a `]` after it that closes none of them closes a
  // block (`add_gold = 1]`), and the word ends there.
  std::uint32_t brackets = 0;
  // A stray ']' is ignored at zero, since the unsigned count would wrap round.
  for (const char c : word.typed) {
    if (c == '[') ++brackets;
    else if (c == ']' && brackets > 0) --brackets;
  }
  // The rest of the word after the cursor, and the first '.' in it (where the link under the
  // cursor ends).
  const bool characters = support::paths::counts_characters(encoding);
  std::uint32_t units = support::paths::chars_to_position_units(prefix, UINT32_MAX, encoding);
  // The prefix is taken as the leading bytes of the same line, so its byte length is where the
  // remainder begins.
  const std::string_view rest = whole.substr(prefix.size());
  std::optional<std::uint32_t> link_end;
  std::size_t at = 0;
  while (at < rest.size()) {
    const auto d = support::unicode::decode_utf8(rest, at);
    // The operator test runs at each character, so `a?=b` ends the word before the '?', while a
    // '?' without '=' does not end it.
    if (support::unicode::is_white_space(d.code_point) || kWordEnds.find(d.code_point) != std::u32string_view::npos ||
        starts_with_operator(rest.substr(at)) || (d.code_point == ']' && brackets == 0))
      break;
    if (d.code_point == '[') ++brackets;
    // This cannot go below zero: a ']' met with no open bracket has already left the loop.
    if (d.code_point == ']') --brackets;
    // Only the first '.' after the cursor counts. In `ro|ot.owner` the link ends at 4 and the
    // whole word at 10.
    if (d.code_point == '.' && !link_end) link_end = units;
    at += d.length;
    units += support::paths::position_units_of(d.code_point, characters);
  }
  // The larger value keeps both ranges from ending before the cursor when `character` exceeds the
  // measured width of the line.
  word.range.end_character = std::max(character, units);
  word.link_range.end_character = std::max(character, link_end.value_or(units));
  while (at < rest.size()) {
    const auto d = support::unicode::decode_utf8(rest, at);
    if (!support::unicode::is_white_space(d.code_point)) break;
    at += d.length;
  }
  word.operator_follows = starts_with_operator(rest.substr(at));
  return word;
}

namespace {

// Moving the string out leaves the optional engaged, so the reset is needed to really remove the
// insert text. The label is copied, not moved, because the filter text and the range choice still
// rely on it.
void set_edit(CompletionItem& item, const EditRange& range) {
  std::string new_text = item.insert_text ? std::move(*item.insert_text) : item.label;
  item.insert_text.reset();
  if (!item.filter_text) item.filter_text = item.label;
  item.text_edit = TextEdit{range, std::move(new_text)};
}

// A key item's text without the " = " and the value or block after its key.
void drop_assignment(CompletionItem& item) {
  // Reads the text edit without a check, so it may run only after `set_edit`.
  std::string& text = item.text_edit->new_text;
  // A snippet's text holds its key in escaped form, so the label is escaped before the two are
  // compared.
  const std::string key = item.snippet ? builders::escape_snippet_text(item.label) : item.label;
  // Requiring " = " directly after the key keeps other texts whole: `add_gold = $0` becomes
  // `add_gold`, but a label `name` with the text `name_list = $0` is left alone.
  if (text.size() > key.size() && text.starts_with(key) && std::string_view(text).substr(key.size()).starts_with(" = "))
    text.resize(key.size());
}

}  // namespace

void apply_edit_range(Items& items, const EditRange& range) {
  for (CompletionItem& item : items)
    if (!item.text_edit) set_edit(item, range);
}

void apply_edit_range(Items& items, const WordAtCursor& word) {
  for (CompletionItem& item : items) {
    // An item that already has an edit keeps both its range and its assignment.
    if (item.text_edit) continue;
    set_edit(item, word.range_for(item.label));
    if (word.operator_follows) drop_assignment(item);
  }
}

// One matching rule is enough. Only the value side is examined; rules of other kinds, such as node
// rules, are passed over.
bool has_localisation_field(std::span<const rules::RuleEntry> rules) {
  for (const rules::RuleEntry& entry : rules) {
    if (const auto* leaf = std::get_if<rules::LeafRule>(&entry.rule)) {
      if (field_is_localisation(leaf->right, 0)) return true;
    } else if (const auto* value = std::get_if<rules::LeafValueRule>(&entry.rule)) {
      if (field_is_localisation(value->right, 0)) return true;
    }
  }
  return false;
}

ScriptBuild build_script(const parser::ParsedFile& tree, const validation::ValidationInputs& inputs,
                         std::string_view text, std::uint32_t line, std::uint32_t character,
                         std::string_view encoding, CompletionContext& context,
                         const LocCandidateLookup& loc_candidates) {
  ScriptBuild out;
  const std::string_view prefix = support::paths::line_prefix_at(text, line, character, encoding);
  // The rules lookup receives no encoding, so the column is given in code points, capped at 65535,
  // rather than in the client's position units.
  const std::uint32_t column = std::min<std::uint32_t>(character_count(prefix), 65535);

  const auto rules_start = Clock::now();
  const std::optional<validation::RulesAtPos> at =
      validation::rules_at_pos(tree, context.relative_path, inputs, line + 1, column, true);
  out.rules_time = Clock::now() - rules_start;

  const auto build_start = Clock::now();
  if (!at) {
    // With no rules position there is no clause to complete in, so the file's path alone selects
    // the snippets. `context.rules` is dereferenced here and must be set.
    out.batch.items = builders::root_type_snippets(*context.rules, context.relative_path);
  } else {
    // When the position yields no scope, the one the caller put in the context stays.
    if (at->scope) context.scope = at->scope->current();
    if (at->key_context && at->key_context->on_value) {
      // A known key is enough to take the value path, even with no rules for it.
      // `value_rules_known` then stays false, which tells the caller that the items do not rest on
      // a rule.
      if (!at->field_rules.empty() || !at->key_context->key.empty()) {
        out.batch = value_path(at->field_rules, context, loc_candidates);
        out.value_rules_known = !at->field_rules.empty();
      } else {
        // A value position with neither key nor rules is completed from the enclosing clause, like
        // a key position.
        out.batch = builders::completions_from_rules(span_of(at->clause_rules), context);
      }
    } else if (auto key = support::paths::key_before_operator(text, line, character, encoding)) {
      // The lookup reported no value side, but the text shows a key and an operator before the
      // cursor. The value rules are then found by that key among the clause's rules.
      const index::type_index::TypeIndex* index = inputs.type_index.get();
      // The matches come as pointers, while the value path takes a contiguous span of entries,
      // hence the copies.
      std::vector<rules::RuleEntry> found;
      for (const rules::RuleEntry* entry :
           validation::rule_core::matching::effective_rules_for_key_in(*context.rules, index, at->clause_rules, *key))
        found.push_back(*entry);
      out.batch = value_path(found, context, loc_candidates);
      out.value_rules_known = !found.empty();
    } else {
      out.batch = builders::completions_from_rules(span_of(at->clause_rules), context);
    }
  }
  out.build_time = Clock::now() - build_start;
  return out;
}

Items build_fallback_items(const info::WorkspaceInfo& info) {
  Items items;
  for (const auto& [name, count] : info.variables) {
    // Both loops share the cap and variables go first: 1990 variables leave room for 10 event
    // targets, and 2000 leave none.
    if (items.size() >= kFallbackCap) return items;
    CompletionItem item;
    item.label = name;
    item.kind = kind::kConstant;
    item.detail = "Variable";
    // The leading digit ranks the groups when sorted by this text: variables ("6_") come before
    // event targets ("9_").
    item.sort_text = "6_" + name;
    items.push_back(std::move(item));
  }
  for (const auto& [name, count] : info.event_targets) {
    if (items.size() >= kFallbackCap) return items;
    CompletionItem item;
    item.label = "event_target:" + name;
    item.kind = kind::kVariable;
    item.detail = "Event target";
    item.sort_text = "9_" + item.label;
    items.push_back(std::move(item));
  }
  return items;
}

Items filter_fallback_items(const Items& items, std::string_view typed) {
  if (typed.empty()) return items;
  Items out;
  for (const CompletionItem& item : items) {
    if (filter::matches_typed(item.filter_text ? *item.filter_text : item.label, filter::typed_for_label(item.label, typed)))
      out.push_back(item);
  }
  return out;
}

bool in_scripted_loc_folder(std::string_view path) {
  std::string folded(path);
  // Folding separators and case first lets `Common\Scripted_Loc\a.txt` be tested as
  // `common/scripted_loc/a.txt`.
  for (char& c : folded) c = c == '\\' ? '/' : support::ascii_lower(c);
  return index::path_match::contains_segment(folded, "scripted_loc") ||
         index::path_match::contains_segment(folded, "scripted_localisation") ||
         index::path_match::contains_segment(folded, "scripted_localization");
}

std::string text_before_cursor(std::string_view text, std::uint32_t line, std::string_view line_prefix) {
  std::string before;
  std::uint32_t current = 0;
  std::size_t at = 0;
  while (current < line) {
    const std::size_t nl = text.find('\n', at);
    std::string_view piece = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    before += piece;
    before += '\n';
    ++current;
    // Lines past the end of the text are empty: they change nothing the scans see.
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  before += line_prefix;
  return before;
}

// Runs in two steps: a scan of everything before the cursor finds the open blocks, then the
// cursor's own line decides whether a field name or a value is being written.
bool scripted_loc_applies(std::string_view text, std::uint32_t line, std::string_view line_prefix) {
  const std::string before = text_before_cursor(text, line, line_prefix);

  // The keys of the blocks open before the cursor, outermost first; none for a block opened
  // without "key =".
  std::vector<std::optional<std::string>> stack;
  // Braces inside strings and comments must not open or close blocks. A comment ends at the
  // newline, a string only at an unescaped quote, so it may span lines.
  bool in_string = false, in_comment = false, escaped = false;
  auto trim_back = [&before](std::size_t end) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(before[end - 1]))) --end;
    return end;
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    const char c = before[i];
    if (in_comment) {
      in_comment = c != '\n';
    } else if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '#') {
      in_comment = true;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      // The key is read backwards from the brace, past white space on both sides of the '='.
      // Newlines count as white space, so a brace on the line below its key still finds it.
      std::size_t end = trim_back(i);
      if (end > 0 && before[end - 1] == '=') {
        end = trim_back(end - 1);
        std::size_t start = end;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(before[start - 1])) || before[start - 1] == '_'))
          --start;
        stack.emplace_back(before.substr(start, end - start));
      } else {
        stack.emplace_back(std::nullopt);
      }
    } else if (c == '}') {
      // A surplus '}' is ignored, so an unbalanced file does not pop an empty stack.
      if (!stack.empty()) stack.pop_back();
    }
  }

  bool defined_text = false;
  for (const auto& key : stack) {
    if (!key) continue;
    // An open "text" block at any depth rules the position out, whatever surrounds it.
    if (support::ascii_iequals(*key, "text")) return false;
    if (support::ascii_iequals(*key, "defined_text")) defined_text = true;
  }
  if (!defined_text) return false;

  // A '#' cuts off the rest of the line; without one, `find` gives npos and the whole prefix
  // stays.
  std::string_view cut = line_prefix.substr(0, line_prefix.find('#'));
  const std::size_t eq = cut.rfind('=');
  if (eq == std::string_view::npos) return true;
  const std::size_t brace = cut.rfind('{');
  // A brace after the last '=' means the cursor is inside a block opened on this line.
  // `defined_text = {` has '=' at 13 and '{' at 15, so a field fits; `name = ` has '=' at 5 and no
  // brace, so a value is expected.
  return (brace == std::string_view::npos ? 0 : brace) >= eq;
}

// The first root block whose fixed key matches, ignoring ASCII case, ends the search; a later one
// with the same key adds nothing.
std::optional<rules::RuleList> scripted_loc_rules(const rules::RuleSet& rules) {
  for (const rules::RootRule& root : rules.root_rules) {
    const auto* node = std::get_if<rules::NodeRule>(&root.entry.rule);
    if (node == nullptr) continue;
    const auto* key = std::get_if<rules::SpecificField>(&node->left);
    if (key != nullptr && support::ascii_iequals(key->text, "scripted_loc")) return node->rules;
  }
  return std::nullopt;
}

Items default_scripted_loc_items() {
  Items items(2);
  items[0].label = "name";
  items[0].sort_text = "1_name";
  items[0].insert_text = "name = $0";
  items[1].label = "text";
  items[1].sort_text = "1_text";
  items[1].insert_text = "text = {\n\t$0\n}";
  for (CompletionItem& item : items) {
    item.kind = kind::kField;
    // Marks the texts as snippets, so that `$0` is read as the final cursor position and not
    // inserted literally.
    item.snippet = true;
  }
  return items;
}

}  // namespace qelvok::analysis::completion::request
