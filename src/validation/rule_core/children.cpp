/*
 * Checks the children of one block against a rule list, first each child by itself and then how
 * often each rule was met. check_cardinality prepares a CardinalityTable with one slot per field
 * name and passes it to count_and_validate_children, which fills the counts while it validates.
 * Nested blocks lead back into check_cardinality, directly or through validate_child. The counts
 * are read only after the whole list was walked, and not at all if the run was stopped. Counts of
 * bare values and value clauses are kept by rule position, so both passes must use the same list.
 */
#include "validation/rule_core/children.hpp"

#include <cmath>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "profiling/log.hpp"
#include "support/unicode.hpp"
#include "validation/common.hpp"
#include "validation/ctx.hpp"
#include "validation/diagnostic.hpp"
#include "validation/usage.hpp"
#include "validation/rule_core/child_validation.hpp"
#include "validation/rule_core/describe.hpp"
#include "validation/rule_core/inline_calls.hpp"
#include "validation/rule_core/leaf.hpp"
#include "validation/rule_core/references.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rule_core/subtype_merge.hpp"
#include "validation/rule_core/suggest.hpp"
#include "support/text_decode.hpp"

namespace qelvok::validation::rule_core {
namespace {

namespace p = parser;
using matching::ascii_iequals;


// Null for rules without a left field and for left sides that match by type, alias or the like.
// Only fixed names get a slot and can be suggested.
const std::string* specific_name(const rules::RuleEntry& entry) {
  const rules::Field* left = matching::left_field(entry.rule);
  if (left == nullptr) return nullptr;
  const auto* specific = std::get_if<rules::SpecificField>(left);
  return specific ? &specific->text : nullptr;
}

// Uses the hash index if one was built and otherwise scans the slots. Different names can share a
// hash, so the names in a bucket are compared again. As names match without regard to ASCII case,
// key_hash has to agree for such spellings. The pointer refers into table.slots and is valid only
// until a slot is added.
FieldCount* find_slot(CardinalityTable& table, std::string_view name) {
  if (!table.name_index.empty()) {
    const auto found = table.name_index.find(rules::key_hash(name));
    if (found == table.name_index.end()) return nullptr;
    for (std::uint32_t slot : found->second)
      if (ascii_iequals(table.slots[slot].name, name)) return &table.slots[slot];
    return nullptr;
  }
  for (FieldCount& slot : table.slots)
    if (ascii_iequals(slot.name, name)) return &slot;
  return nullptr;
}

// Only real numbers count; a quoted "0" does not. Minus zero does, as it compares equal to 0.0.
bool is_numeric_zero(const p::Value& value) {
  if (const auto* f = std::get_if<p::Float>(&value)) return !std::isnan(f->value) && f->value == 0.0;
  if (const auto* i = std::get_if<p::Int>(&value)) return i->value == 0;
  return false;
}

// True for an empty list as well, so the caller tests for candidates first.
bool all_modifier_aliases(const matching::RuleMatches& candidates) {
  for (const rules::RuleEntry* candidate : candidates) {
    const rules::Field* left = matching::left_field(candidate->rule);
    const auto* alias = left ? std::get_if<rules::AliasField>(left) : nullptr;
    if (alias == nullptr || alias->category != "modifier") return false;
  }
  return true;
}

// The set is searched with a lower-cased key, so it must hold lower-cased names. One byte of 0x80
// or above sends the whole key through the Unicode conversion, since the ASCII one is meant for
// pure ASCII keys.
bool in_name_set(const ValidationContext& context, std::string_view key) {
  if (context.rule_names == nullptr) return false;
  bool ascii = true;
  for (char c : key)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  const std::string lowered = ascii ? matching::ascii_lower(key) : support::unicode::to_lower(key);
  return context.rule_names->contains(lowered);
}

// The exact text of a scalar bare value, as the value checks read it.
std::string bare_value_text(const ValidationContext& context, const p::Value& value) {
  // Text that is not valid UTF-8 becomes an empty string, so broken bytes do not get into messages
  // or recorded usages.
  if (const auto* t = std::get_if<p::Token>(&value)) {
    std::string text = ctx::text_of(context, t->text.exact);
    return support::is_valid_utf8(text) ? text : std::string();
  }
  if (const auto* q = std::get_if<p::Quoted>(&value)) {
    std::string text = ctx::text_of(context, q->text.exact);
    return support::is_valid_utf8(text) ? text : std::string();
  }
  return common::value_to_string(value, *context.strings);
}

// Whether a rule can take a value of the written shape, so that its name is worth suggesting: a
// block goes to a block rule, or to a field whose value may be a block (a single alias, a math
// expression); any other value goes to a field rule, never to a block rule.
bool takes_shape(const rules::RuleEntry& entry, bool block) {
  if (std::holds_alternative<rules::NodeRule>(entry.rule)) return block;
  const auto* leaf_rule = std::get_if<rules::LeafRule>(&entry.rule);
  if (leaf_rule == nullptr) return false;
  if (!block) return true;
  if (std::holds_alternative<rules::SingleAliasField>(leaf_rule->right)) return true;
  const auto* value = std::get_if<rules::ValueField>(&leaf_rule->right);
  return value != nullptr && std::holds_alternative<rules::vt::MathExpr>(value->value);
}

// An unexpected block is marked only from its start to the end of its key, so the mark does not
// cover all its content; a plain field is marked to the end of its value. The closest fixed name
// that could take the written shape becomes the fix, which covers just the key.
void report_unexpected(ValidationContext& context, const p::Entry& entry, std::string_view key,
                       const rules::RuleList& rules, Diagnostics& out) {
  const bool block = std::holds_alternative<p::Block>(entry.value);
  const Position key_end = ctx::key_end(entry, key, *context.strings);
  ValidationDiagnostic diagnostic =
      block ? ctx::make_diagnostic(context, "QZ262", Severity::Error, fmt::format("Unexpected block '{}'", key),
                                   entry.start, key_end)
            : ctx::make_diagnostic(context, "QZ263", Severity::Error, fmt::format("Unexpected field '{}'", key),
                                   entry.start, ctx::entry_end(entry));
  suggest::BestMatch match(key);
  for (const rules::RuleEntry& rule : rules) {
    const std::string* name = specific_name(rule);
    if (name != nullptr && takes_shape(rule, block)) match.offer(*name);
  }
  if (const auto pick = match.result())
    diagnostic.fix = suggest::suggestion_fix(*pick, std::string(*pick), entry.start, key_end);
  out.push_back(std::move(diagnostic));
}

}  // namespace

// Walks the children once, counting and validating together. A child is counted for its rule even
// if its value turns out to be wrong, so a faulty field is not reported as absent as well. When
// the run stops, the loop ends early and the counts returned are partial.
ChildCounts count_and_validate_children(ValidationContext& context, std::span<const p::ChildRef> children,
                                        const rules::RuleList& rules, CardinalityTable& table,
                                        game::ScopeStack* scope, Diagnostics& out) {
  profiling::Span span(profiling::Level::Trace, "qelvok_validation::rule_core::children",
                       "count_and_validate_children");
  const auto entered = span.enter();
  ChildCounts counts;
  // Sized to the whole rule list so that a rule's position is its index. The vectors stay empty if
  // no rule of that kind exists.
  if (table.has_leaf_value_rules) counts.leaf_value_counts.assign(rules.size(), 0);
  if (table.has_value_clause_rules) counts.value_clause_counts.assign(rules.size(), 0);
  const p::ParsedFile& file = *context.file;
  const string_table::StringTable& strings = *context.strings;
  // Conditional parameter blocks open in this list and not yet closed: a `]` closes one of them.
  std::uint32_t open_parameter_blocks = 0;

  for (const p::ChildRef child : children) {
    if (!context.keep_going()) break;
    if (child.kind == p::ChildKind::Comment) continue;

    if (child.kind == p::ChildKind::BareValue) {
      const p::BareValue& bare = file.bare_value(child);
      if (std::holds_alternative<p::Block>(bare.value)) {
        // A block without a key carries nothing to tell value clause rules apart, so it counts for
        // all of them but is validated against the first only. With two such rules and three
        // blocks, both end with a count of 3.
        const rules::RuleEntry* first = nullptr;
        for (std::size_t i = 0; i < rules.size(); ++i) {
          if (!std::holds_alternative<rules::ValueClauseRule>(rules[i].rule)) continue;
          if (table.has_value_clause_rules) ++counts.value_clause_counts[i];
          if (first == nullptr) first = &rules[i];
        }
        if (first != nullptr) {
          children::check_cardinality(context, file.block(bare.value), std::get<rules::ValueClauseRule>(first->rule).rules,
                                      scope, bare.start.line, bare.start.column, out);
        } else {
          out.push_back(ctx::make_diagnostic(
              context, "QZ265", Severity::Warning,
              error_codes::code_message(CodeRecord{"QZ265", "{}"}, {"Unexpected value clause '{...}'"}), bare.start,
              bare.end));
        }
        continue;
      }
      switch (common::parameter_block_marker(bare.value, strings)) {
        // Inside this switch, continue moves on to the next child while break falls through to the
        // value rules below. Markers that pair up are skipped without being matched or counted.
        case common::ParameterBlockMarker::Open:
          ++open_parameter_blocks;
          continue;
        case common::ParameterBlockMarker::Close:
          // A closing marker with nothing open is treated as an ordinary bare value and may be
          // reported as unexpected.
          if (open_parameter_blocks == 0) break;
          --open_parameter_blocks;
          continue;
        case common::ParameterBlockMarker::None:
          break;
      }
      const rules::LeafValueRule* first = nullptr;
      // Every rule that matches the value is counted, so overlapping rules each see it, but only
      // the first one decides which follow-up check runs.
      for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto* leaf_value = std::get_if<rules::LeafValueRule>(&rules[i].rule);
        if (leaf_value == nullptr || !leaf::value_matches_field(leaf_value->right, bare.value, strings, *context.rules))
          continue;
        if (table.has_leaf_value_rules) ++counts.leaf_value_counts[i];
        if (first == nullptr) first = leaf_value;
      }
      // A parameter reference stands for the value a call gives, which is judged nowhere here.
      if (first == nullptr && common::value_holds_parameter_reference(bare.value, strings)) continue;
      if (first == nullptr) {
        const std::string sentence =
            fmt::format("Unexpected bare value '{}'", common::value_to_string(bare.value, strings));
        out.push_back(ctx::make_diagnostic(context, "QZ264", Severity::Warning,
                                           error_codes::code_message(CodeRecord{"QZ264", "{}"}, {sentence}),
                                           bare.start, bare.end));
      } else if (const auto* get = std::get_if<rules::VariableGetField>(&first->right)) {
        leaf::check_variable_set(context, get->name, bare_value_text(context, bare.value), bare.start, bare.end, out);
      } else if (const auto* type = std::get_if<rules::TypeField>(&first->right)) {
        references::record_usage(context, type->type, bare_value_text(context, bare.value));
      }
      continue;
    }

    const p::Entry& entry = file.entry(child);
    std::string key = ctx::text_of(context, entry.key.exact);
    // Surrounding quotes are removed, so "name" and name find the same rule. A key of one lone
    // quote is too short and stays as it is.
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    // A key that is not valid UTF-8 continues as an empty key. It still runs through the lookups
    // and can be reported, but with no broken bytes in the message.
    if (!support::is_valid_utf8(key)) key.clear();

    // The length test, 13 being the length of inline_script, spares most keys the comparison. The
    // call receives the table and the counts because what it stands for belongs to this same list;
    // the entry itself is not counted under its own key.
    if (key.size() == 13 && ascii_iequals(key, "inline_script")) {
      inline_calls::expand_call(context, entry, rules, table, scope, counts, out);
      continue;
    }
    if (!table.slots.empty()) {
      // Counted before any candidate is tried, so the number reflects what was written and not
      // what passed.
      if (FieldCount* slot = find_slot(table, key)) ++slot->count;
    }
    // The index exists only for long lists; for shorter ones the rules are searched directly.
    const matching::RuleMatches candidates =
        table.key_index ? matching::indexed_candidates(*table.key_index, rules, key, *context.rules, context.type_index)
                        : matching::find_matching_rules(rules, key, *context.rules, context.type_index);

    // One candidate with a math expression is enough for the block to be checked as math. The
    // other candidates are not tried, but the field has been counted above. Values that are not
    // blocks go on to validate_child even if a math rule matches.
    if (std::holds_alternative<p::Block>(entry.value)) {
      bool math = false;
      for (const rules::RuleEntry* candidate : candidates) {
        const auto* leaf_rule = std::get_if<rules::LeafRule>(&candidate->rule);
        const auto* value = leaf_rule ? std::get_if<rules::ValueField>(&leaf_rule->right) : nullptr;
        if (value != nullptr && std::holds_alternative<rules::vt::MathExpr>(value->value)) math = true;
      }
      if (math) {
        children::check_cardinality(context, file.block(entry.value), common::math_expr_rules(), scope,
                                    entry.start.line, entry.start.column, out);
        continue;
      }
    }

    if (!candidates.empty()) {
      // This warning is added to whatever validate_child reports. It needs all candidates to be
      // modifier aliases, because under a rule of another kind a zero may have a meaning.
      if (is_numeric_zero(entry.value) && all_modifier_aliases(candidates) && in_name_set(context, key))
        children::report_zero_modifier(context, entry, key, out);
      children::validate_child(context, candidates, entry, key, scope, out);
      continue;
    }
    // A known name without a candidate is accepted here without a finding, apart from the zero
    // warning.
    if (in_name_set(context, key)) {
      if (is_numeric_zero(entry.value)) children::report_zero_modifier(context, entry, key, out);
      continue;
    }
    // Keys starting with @ are left out of the unexpected-field report, but only after the rules
    // had their chance to match them.
    if (!key.empty() && key.front() == '@') continue;
    report_unexpected(context, entry, key, rules, out);
  }
  return counts;
}

namespace children {

// Runs in three steps: build the table from the rules, walk the children, then compare the counts
// with the limits. The order is needed because the walk fills the slots and uses the table's flags
// to size its counters. A position of 0, 0 means that the caller has none to give.
void check_cardinality(ValidationContext& context, std::span<const p::ChildRef> children,
                       const rules::RuleList& rule_list, game::ScopeStack* scope, std::uint32_t block_line,
                       std::uint16_t block_column, Diagnostics& out) {
  if (!context.keep_going()) return;
  bool has_subtype_rules = false;
  for (const rules::RuleEntry& entry : rule_list)
    if (std::holds_alternative<rules::SubtypeRule>(entry.rule)) has_subtype_rules = true;
  // Flattening makes a new list, so it is done only if a subtype rule is present. The local
  // flattened owns that list and has to live as long as the reference list is used.
  const rules::RuleList flattened = has_subtype_rules ? subtype_merge::flatten_subtypes(rule_list) : rules::RuleList();
  const rules::RuleList& list = has_subtype_rules ? flattened : rule_list;

  CardinalityTable table;
  if (list.size() >= rules::kLongRuleListLength) table.key_index = matching::key_index_for(list, *context.rules);
  // Up to eight rules, find_slot scans the slots; from nine on, names are looked up by hash.
  const bool indexed_names = list.size() > 8;
  for (const rules::RuleEntry& entry : list) {
    if (std::holds_alternative<rules::LeafValueRule>(entry.rule)) {
      table.has_leaf_value_rules = true;
      continue;
    }
    if (std::holds_alternative<rules::ValueClauseRule>(entry.rule)) {
      table.has_value_clause_rules = true;
      continue;
    }
    const std::string* name = specific_name(entry);
    if (name == nullptr) continue;
    // Rules that share a name share a slot with the widest limits: 1 to 1 and 0 to 3 become 0 to
    // 3. The minimum stays strict only if all of them are strict. The severity is that of the
    // first rule, as later ones do not change it.
    if (FieldCount* slot = find_slot(table, *name)) {
      slot->min = std::min(slot->min, entry.options.min);
      slot->max = std::max(slot->max, entry.options.max);
      slot->strict_min = slot->strict_min && entry.options.strict_min;
      continue;
    }
    const std::uint8_t severity = entry.options.severity ? static_cast<std::uint8_t>(*entry.options.severity) : 1;
    table.slots.push_back(FieldCount{*name, entry.options.min, entry.options.max, 0, severity, entry.options.strict_min});
    // Stores positions and not pointers, because adding slots can move the vector's elements.
    if (indexed_names)
      table.name_index[rules::key_hash(*name)].push_back(static_cast<std::uint32_t>(table.slots.size() - 1));
  }

  const ChildCounts counts = count_and_validate_children(context, children, list, table, scope, out);
  // After a stop some children were not counted, and comparing would report fields as absent that
  // are merely unvisited.
  if (!context.keep_going()) return;
  if (table.slots.empty() && !table.has_leaf_value_rules && !table.has_value_clause_rules) return;

  Position block{block_line, block_column};
  // Without a position from the caller, the first entry or bare value lends its start; comments
  // are passed over. If there is neither, the position stays 0, 0.
  if (block_line == 0 && block_column == 0) {
    for (const p::ChildRef child : children) {
      if (child.kind == p::ChildKind::Entry) {
        block = context.file->entry(child).start;
        break;
      }
      if (child.kind == p::ChildKind::BareValue) {
        block = context.file->bare_value(child).start;
        break;
      }
    }
  }

  for (const FieldCount& slot : table.slots) {
    const auto severity = static_cast<Severity>(slot.severity);
    // A shortage is reported only for a strict minimum and is placed at the block, as there is no
    // child to point at.
    if (static_cast<std::int32_t>(slot.count) < slot.min && slot.strict_min) {
      out.push_back(ctx::make_diagnostic(
          context, "QZ242", severity,
          fmt::format("Field '{}' appears {} time(s), expected at least {}", slot.name, slot.count, slot.min), block,
          std::nullopt));
    }
    // Too many is reported regardless of strict_min, once per name and at its first occurrence:
    // three uses with a maximum of 1 give one finding at the first of them. If no child in the
    // list bears the name, the block position is used.
    if (static_cast<std::int32_t>(slot.count) > slot.max) {
      Position at = block;
      for (const p::ChildRef child : children) {
        if (common::node_key_equals(child, context.file->entries, *context.strings, slot.name)) {
          at = context.file->entry(child).start;
          break;
        }
      }
      out.push_back(ctx::make_diagnostic(
          context, "QZ242", severity,
          fmt::format("Field '{}' appears {} time(s), expected at most {}", slot.name, slot.count, slot.max), at,
          std::nullopt));
    }
  }

  // Bare values and value clauses have no slot, so their limits are checked rule by rule and not
  // merged. Index i fits the counters because the walk was given this same list, and the flags
  // that sized them were set from the same rules.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const rules::RuleEntry& entry = list[i];
    // Without a severity of its own such a rule reports a warning, whereas the slots above carry
    // their own default.
    const auto severity = entry.options.severity ? static_cast<Severity>(*entry.options.severity) : Severity::Warning;
    if (const auto* leaf_value = std::get_if<rules::LeafValueRule>(&entry.rule)) {
      const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(counts.leaf_value_counts[i]));
      const std::string description = describe::description(leaf_value->right);
      if (count < entry.options.min && entry.options.strict_min) {
        out.push_back(ctx::make_diagnostic(
            context, "QZ242", severity,
            fmt::format("LeafValue {} appears {} time(s), expected at least {}", description, count, entry.options.min),
            block, std::nullopt));
      }
      if (count > entry.options.max) {
        out.push_back(ctx::make_diagnostic(
            context, "QZ242", severity,
            fmt::format("LeafValue {} appears {} time(s), expected at most {}", description, count, entry.options.max),
            block, std::nullopt));
      }
    } else if (std::holds_alternative<rules::ValueClauseRule>(entry.rule)) {
      // The count is of blocks without a key, which the walk adds to each value clause rule alike.
      // Two rules that both allow at most 1 will thus each report when two blocks are written.
      const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(counts.value_clause_counts[i]));
      if (count < entry.options.min && entry.options.strict_min) {
        out.push_back(ctx::make_diagnostic(
            context, "QZ242", severity,
            fmt::format("ValueClause appears {} time(s), expected at least {}", count, entry.options.min), block,
            std::nullopt));
      }
      if (count > entry.options.max) {
        out.push_back(ctx::make_diagnostic(
            context, "QZ242", severity,
            fmt::format("ValueClause appears {} time(s), expected at most {}", count, entry.options.max), block,
            std::nullopt));
      }
    }
  }
}

// Only builds the warning, marking the whole entry with its value. Whether the value is zero and
// the key a known name has to be established by the caller.
void report_zero_modifier(const ValidationContext& context, const p::Entry& entry, std::string_view key,
                          Diagnostics& out) {
  out.push_back(ctx::make_diagnostic(
      context, "QZ235", Severity::Warning,
      error_codes::code_message(
          CodeRecord{"QZ235", "Modifier {} has value 0. Modifiers are additive so likely doesn't do anything"}, {key}),
      entry.start, ctx::entry_end(entry)));
}

}  // namespace children
}  // namespace qelvok::validation::rule_core
