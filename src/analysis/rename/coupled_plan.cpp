/*
 * Plans what one script document contributes to a localisation-key rename. Construction parses the
 * text and resolves its rules; the run then edits tokens that are key references, first in entries
 * and then in bare values, and finally visits the entities the document defines. The passes share
 * one edit list, and the entity pass must come last, since it reads which tokens the entry pass
 * marked and replaces earlier edits on a definition token. The first refusal ends the run, and the
 * caller then gets only the error.
 */
#include "analysis/rename/coupled_plan.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/rename/entity_text.hpp"
#include "index/dynamic_values.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"
#include "validation/file_type.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::rename {

// The type and the collection are kept by reference and must outlive the cursor. Starting on the
// type's own list is what puts its bindings ahead of the subtypes'.
CoupledBindings::CoupledBindings(const rules::TypeDefinition& type,
                                 const index::type_index::TypeCollection& subtype_instances, std::uint32_t line,
                                 std::uint16_t column)
    : type_(type), subtype_instances_(subtype_instances), line_(line), column_(column), group_(&type.localisation) {}

// Gives out the current group one binding at a time, then moves to the next subtype that lists
// this instance. A subtype that does not match leaves the group null, so the loop simply tries the
// one after it. Once the subtypes run out the group stays null, and further calls keep returning
// null.
const rules::TypeLocalisation* CoupledBindings::next_coupled_binding() {
  while (true) {
    if (group_ != nullptr && in_group_ < group_->size()) return &(*group_)[in_group_++];
    group_ = nullptr;
    in_group_ = 0;
    if (next_subtype_ >= type_.subtypes.size()) return nullptr;
    const rules::SubtypeDefinition& subtype = type_.subtypes[next_subtype_++];
    const auto found = subtype_instances_.find(type_.name + "." + subtype.name);
    if (found == subtype_instances_.end()) continue;
    for (const auto& instance : found->second) {
      if (instance.line == line_ && instance.column == column_) {
        group_ = &subtype.localisation;
        break;
      }
    }
  }
}

bool edits_cover_position(const std::vector<FileEdits>& edits, std::uint32_t line, std::uint32_t character) {
  // Tuples compare the line first and the character second, so an edit from (3, 8) to (4, 2)
  // covers (4, 0), and one from (3, 4) to (3, 9) covers (3, 9) but not (3, 10).
  const auto at = std::tie(line, character);
  for (const auto& file : edits) {
    for (const auto& edit : file.edits) {
      const auto& r = edit.range;
      if (std::tie(r.start_line, r.start_character) <= at && at <= std::tie(r.end_line, r.end_character)) return true;
    }
  }
  return false;
}

namespace {

enum class TokenSide : std::uint8_t { Key, Value };

// The text with every leading and trailing double quote removed.
std::string_view strip_all_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool is_localisation_field(const rules::Field& field) noexcept {
  return std::holds_alternative<rules::LocalisationField>(field);
}

// Whether a matched rule gives a localisation field on the side.
bool rule_has_loc_field(const rules::Rule& rule, TokenSide side) noexcept {
  // A bare value matches a leaf-value rule, which is read on the value side only; a leaf has a
  // field for each side. Any other rule kind never counts as a localisation field.
  if (side == TokenSide::Value) {
    if (const auto* leaf_value = std::get_if<rules::LeafValueRule>(&rule)) return is_localisation_field(leaf_value->right);
    if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) return is_localisation_field(leaf->right);
    return false;
  }
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) return is_localisation_field(leaf->left);
  return false;
}

constexpr std::uint64_t position_key(std::uint32_t line, std::uint32_t character) noexcept {
  return (std::uint64_t{line} << 32) | character;
}

// The per-document working state of one plan.
class DocumentPlanner {
 public:
  // Members are initialised in the order they are declared, and parsing needs the table, so table_
  // must stay declared ahead of file_. The keys are held by reference and the encoding and path as
  // views, so the inputs, keys and path must outlive the planner.
  DocumentPlanner(const CoupledPlanInputs& inputs, std::string_view path, std::string_view text,
                  const KeyRenameMap& keys, support::paths::TextSource source)
      : keys_(keys),
        encoding_(inputs.encoding),
        source_(source),
        table_(string_table::with_overlay(inputs.strings)),
        file_(parser::parse_string(text, table_)),
        lines_(support::paths::split_lines(text)),
        path_(path) {
    validation_inputs_.type_index = inputs.type_index;
    validation_inputs_.rule_names = inputs.rule_names;
    validation_inputs_.scopes = inputs.scopes;
    validation_inputs_.rules = inputs.rules;
    // This has to be the overlay the document was parsed with, not the shared table, because the
    // parsed tokens are looked up through it.
    validation_inputs_.strings = table_;
    validation_inputs_.game = inputs.game;
    validation_inputs_.scope_checks = false;
    validation_inputs_.variable_checks = false;
    resolved_ = validation::resolve::resolve_file(path, validation_inputs_);
  }

  // Only the entity pass can refuse. The first two passes must be complete before it, as it
  // depends on their edits and marks.
  std::optional<RenameError> run() {
    reference_pass();
    bare_value_pass();
    return entity_pass();
  }

  std::vector<RenameEdit>& edits() { return edits_; }
  RenamePlan& plan() { return plan_; }

 private:
  // Quotes and ASCII case are dropped before the search, so the token "Abc", quoted or not, finds
  // the old key "abc". The result points into the caller's map and is null when the token is not
  // an old key.
  const std::string* lookup(std::string_view token) {
    const std::string lower = support::ascii_lower(strip_all_quotes(token));
    const auto found = keys_.find(lower);
    return found == keys_.end() ? nullptr : &found->second;
  }

  std::optional<validation::RulesAtPos> rules_at(parser::Position at) {
    return validation::position::rules_at_pos_resolved(resolved_, file_, validation_inputs_, at.line, at.column,
                                                       false);
  }

  // A token of the side is a localisation-key reference when the rules at its start give a key
  // context on that side and some matched rule has a localisation field there.
  bool is_loc_reference(parser::Position at, TokenSide side) {
    const auto found = rules_at(at);
    if (!found || !found->key_context) return false;
    // The rules found at a position may speak of the other side of an entry; without this test a
    // key could be taken for a value reference, or the reverse.
    if (found->key_context->on_value != (side == TokenSide::Value)) return false;
    for (const auto& entry : found->field_rules) {
      if (rule_has_loc_field(entry.rule, side)) return true;
    }
    return false;
  }

  EditRange token_range(parser::Position at, std::string_view token) const {
    return quoted_name_range(lines_, encoding_, at.line, at.column, strip_all_quotes(token), source_);
  }

  void add_edit(const EditRange& range, const std::string& new_text, bool mark) {
    // A mark notes where the edit starts, which lets plan_instance see later that a definition
    // token is itself a renamed localisation key.
    if (mark) edited_.insert(position_key(range.start_line, range.start_character));
    edits_.push_back(RenameEdit{range, new_text});
  }

  void reference_pass() {
    for (const parser::Entry& entry : file_.entries) {
      const std::string value = index::type_index::value_to_string(entry.value, table_);
      // The map lookup comes before the rules are asked, so rules are evaluated only for tokens
      // whose text is an old key.
      if (const std::string* replacement = lookup(value)) {
        if (is_loc_reference(entry.value_start, TokenSide::Value)) {
          add_edit(token_range(entry.value_start, value), *replacement, true);
        }
      }
      const std::string key = string_table::resolve(table_, entry.key.exact).value_or(std::string());
      if (const std::string* replacement = lookup(key)) {
        if (is_loc_reference(entry.start, TokenSide::Key)) add_edit(token_range(entry.start, key), *replacement, true);
      }
    }
  }

  // Applies the same test as is_loc_reference on the value side, but leaves its edits unmarked. An
  // entity defined by such a token therefore takes no new name from this edit, only from its
  // derived keys.
  void bare_value_pass() {
    for (const parser::BareValue& bare : file_.bare_values) {
      const std::string value = index::type_index::value_to_string(bare.value, table_);
      const std::string* replacement = lookup(value);
      if (replacement == nullptr) continue;
      const auto found = rules_at(bare.start);
      if (!found || !found->key_context || !found->key_context->on_value) continue;
      bool loc = false;
      for (const auto& entry : found->field_rules) loc = loc || rule_has_loc_field(entry.rule, TokenSide::Value);
      if (loc) add_edit(token_range(bare.start, value), *replacement, false);
    }
  }

  // The first entry starting at a position; the index is built on first use.
  const parser::Entry* entry_at(std::uint32_t line, std::uint16_t column) {
    if (!entries_indexed_) {
      entries_indexed_ = true;
      entry_index_.reserve(file_.entries.size());
      for (const auto& entry : file_.entries) {
        // try_emplace keeps the earliest entry when several start at one position. The stored
        // pointers stay valid because the parsed file is not changed after construction.
        entry_index_.try_emplace(position_key(entry.start.line, entry.start.column), &entry);
      }
    }
    const auto found = entry_index_.find(position_key(line, column));
    return found == entry_index_.end() ? nullptr : found->second;
  }

  // Explicit localisation fields of the instance's block whose value is an old key.
  void explicit_field_edits(const std::vector<const rules::TypeLocalisation*>& bindings,
                            const index::type_index::FoundInstance& instance) {
    const parser::Entry* entry = entry_at(instance.line, instance.column);
    // An instance that does not start an entry, or whose entry has no block, has no fields to
    // search.
    if (entry == nullptr || parser::value_tag(entry->value) != parser::ValueTag::Block) return;
    for (const auto* binding : bindings) {
      if (!binding->explicit_key) continue;
      // Only direct children of the block are looked at, and repeated fields with the same key
      // each get their edit.
      for (const parser::ChildRef ref : file_.block(entry->value)) {
        if (ref.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& child = file_.entry(ref);
        const std::string key = string_table::resolve(table_, child.key.exact).value_or(std::string());
        if (!support::ascii_iequals(key, *binding->explicit_key)) continue;
        const std::string value = index::type_index::value_to_string(child.value, table_);
        if (const std::string* replacement = lookup(value)) {
          add_edit(token_range(child.value_start, value), *replacement, true);
        }
      }
    }
  }

  std::optional<RenameError> entity_pass() {
    // The rules pointer is dereferenced unchecked; plan_coupled_rename returns before building a
    // planner when there are none.
    const rules::RuleSet& rules = *validation_inputs_.rules;
    // Entities are collected afresh from the text just parsed, so their positions fit the entries
    // of this parse and not those of an older index.
    const auto collection = info::collect_file_types(rules, file_, path_, table_);
    for (const rules::TypeDefinition& type : rules.types) {
      const auto found = collection.instances.find(type.name);
      if (found == collection.instances.end()) continue;
      for (const auto& instance : found->second) {
        if (auto refused = plan_instance(type, collection.subtype_instances, instance)) return refused;
      }
    }
    return std::nullopt;
  }

  std::optional<RenameError> plan_instance(const rules::TypeDefinition& type,
                                           const index::type_index::TypeCollection& subtype_instances,
                                           const index::type_index::FoundInstance& instance) {
    std::vector<const rules::TypeLocalisation*> bindings;
    CoupledBindings cursor(type, subtype_instances, instance.line, instance.column);
    while (const auto* binding = cursor.next_coupled_binding()) bindings.push_back(binding);
    // This runs ahead of the involvement test because an explicit field can hold an old key even
    // when the entity's name has nothing to do with it.
    explicit_field_edits(bindings, instance);

    const auto derived_key = [&](const rules::TypeLocalisation& binding) {
      return support::ascii_lower(rules::expand_name_template(binding, instance.name));
    };
    // Only an instance whose name or a derived key is an old key can be renamed or refused: the
    // others need no definition token.
    bool involved = keys_.contains(support::ascii_lower(instance.name));
    // Explicit bindings are passed over, as their key is not built from the entity's name.
    for (std::size_t i = 0; !involved && i < bindings.size(); ++i) {
      involved = !bindings[i]->explicit_key && keys_.contains(derived_key(*bindings[i]));
    }
    if (!involved) return std::nullopt;
    const auto token = find_definition_token(file_, table_, type, {instance.line, instance.column}, instance.name);
    if (!token) {
      // A missing token is a reason to refuse only if a derived key is being renamed, since the
      // entity would then have to change its name. If merely the name equals an old key, the
      // entity is left alone.
      for (const auto* binding : bindings) {
        if (!binding->explicit_key && keys_.contains(derived_key(*binding))) {
          return cancelled_error(
              "a coupled entity has no editable script identifier; filename-derived entities require a file rename");
        }
      }
      return std::nullopt;
    }
    const EditRange definition = token_range(token->start, instance.name);
    std::optional<std::string> implied;
    // Here the definition token doubles as a localisation reference that is already being
    // rewritten, so the new key text becomes the entity's new name.
    if (edited_.contains(position_key(definition.start_line, definition.start_character))) {
      if (const auto renamed = keys_.find(support::ascii_lower(instance.name)); renamed != keys_.end()) {
        implied = renamed->second;
      }
    }
    // Each renamed derived key is turned back into an entity name, and all of them, along with a
    // name taken from the token itself, must agree exactly, case included. With prefix "a_" and
    // suffix "_desc", renaming "a_x_desc" to "a_y_desc" implies "y"; if another binding's new key
    // implies "z", the rename is refused.
    for (const auto* binding : bindings) {
      if (binding->explicit_key) continue;
      const auto renamed = keys_.find(derived_key(*binding));
      if (renamed == keys_.end()) continue;
      const std::string& replacement = renamed->second;
      const std::size_t affixes = binding->prefix.size() + binding->suffix.size();
      // The new key must be longer than prefix and suffix together, so a key that would leave the
      // entity without a name is refused too. The same test keeps the length passed to substr from
      // wrapping.
      if (replacement.size() <= affixes || !support::ascii_istarts_with(replacement, binding->prefix) ||
          !support::ascii_iends_with(replacement, binding->suffix)) {
        return cancelled_error("a coupled localisation key must retain its rule-defined prefix and suffix: '" +
                               replacement + "' does not match the pattern '" + binding->prefix + "$" +
                               binding->suffix + "' that binds it to " + type.name + " '" + instance.name + "'");
      }
      std::string middle = replacement.substr(binding->prefix.size(), replacement.size() - affixes);
      if (implied && *implied != middle) return cancelled_error("coupled localisation bindings disagree on the entity name");
      implied = std::move(middle);
    }
    // Reached without a name when the entity's name equals an old key but its token was not marked
    // and no derived key changes.
    if (!implied) return std::nullopt;
    // The plan is asked before any edit is touched; a conflict it reports with an earlier entry
    // goes back as the refusal.
    auto inserted = RenamePlan::insert_entity_rename(plan_.entities, {type.name, instance.name}, *implied);
    if (auto* error = std::get_if<RenameError>(&inserted)) return std::move(*error);
    // An earlier pass may have edited this very token. Dropping that edit first keeps two
    // replacements from landing on one range.
    std::erase_if(edits_, [&](const RenameEdit& edit) { return edit.range == definition; });
    const std::uint32_t line = token->start.line == 0 ? 0 : token->start.line - 1;
    edits_.push_back(
        RenameEdit{name_range_in_line(lines_, encoding_, line, token->start.column, instance.name, source_), *implied});
    // Every derived key is planned, including those that were not old keys themselves. If
    // "a_x_desc" becomes "a_y_desc", a second binding with prefix "b_" and no suffix also plans
    // "b_x" as "b_y".
    for (const auto* binding : bindings) {
      if (binding->explicit_key) continue;
      auto key = RenamePlan::insert_key_rename(plan_.keys, derived_key(*binding),
                                               binding->prefix + *implied + binding->suffix);
      if (auto* error = std::get_if<RenameError>(&key)) return std::move(*error);
    }
    return std::nullopt;
  }

  const KeyRenameMap& keys_;
  std::string_view encoding_;
  support::paths::TextSource source_;
  string_table::StringTable table_;
  parser::ParsedFile file_;
  std::vector<std::string_view> lines_;
  std::string_view path_;
  validation::ValidationInputs validation_inputs_;
  validation::resolve::ResolvedFile resolved_;
  // Holds 0-based edit positions in the units of the encoding, whereas entry_index_ is keyed by
  // the parser's own line and column. The two share position_key, but a key made for one must not
  // be looked up in the other.
  boost::unordered_flat_set<std::uint64_t> edited_;
  boost::unordered_flat_map<std::uint64_t, const parser::Entry*> entry_index_;
  bool entries_indexed_ = false;
  std::vector<RenameEdit> edits_;
  RenamePlan plan_;
};

}  // namespace

std::variant<DocumentRenamePlan, RenameError> plan_coupled_rename(const CoupledPlanInputs& inputs,
                                                                 std::string_view uri, std::string_view path,
                                                                 std::string_view text, const KeyRenameMap& keys,
                                                                 support::paths::TextSource source) {
  DocumentRenamePlan out;
  // Without rules nothing is a reference; without old keys nothing can change.
  if (!inputs.rules || keys.empty()) return out;
  DocumentPlanner planner(inputs, path, text, keys, source);
  if (auto refused = planner.run()) return std::move(*refused);
  out.plan = std::move(planner.plan());
  // A document without edits adds no element, so callers do not meet an empty edit list.
  if (!planner.edits().empty()) out.file_edits.push_back(FileEdits{std::string(uri), std::move(planner.edits())});
  return out;
}

}  // namespace qelvok::analysis::rename
