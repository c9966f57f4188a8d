/*
 * Finds the rules that govern one cursor position by walking down the parse tree. A query resolves
 * the file, builds a validation context and a scope stack, loads cached merged lists when asked
 * to, and then treats the file either as one entity or as a list of top-level entities. Both
 * routes meet in walk_instance, which merges the entity's rules and sets its root scope. From
 * there walk_block and descend call each other, one clause deeper each time, until the position is
 * on a field or in no child. The scope stack is changed in place on the way, and a result copies
 * it as it stands.
 */
#include "validation/rules_at_pos.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <variant>

#include "index/collect_keys.hpp"
#include "profiling/log.hpp"
#include "validation/common.hpp"
#include "validation/ctx.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rule_core/subtype_merge.hpp"
#include "validation/scope_checks.hpp"

namespace qelvok::validation {

namespace rule_core::matching {

// The pointers refer to entries owned elsewhere, so a caller copies whatever has to outlive them,
// as field_rules_at does.
std::vector<const rules::RuleEntry*> effective_rules_for_key_in(const rules::RuleSet& rules,
                                                                const index::type_index::TypeIndex* index,
                                                                const rules::RuleList& list, std::string_view key) {
  return effective_rules_for_key(rule_list(list, rules), key, rules, index);
}

std::optional<std::string> alias_category_for_key_in(const rules::RuleSet& rules,
                                                     const index::type_index::TypeIndex* index,
                                                     const rules::RuleList& list, std::string_view key) {
  return alias_category_for_key(rule_list(list, rules), key, rules, index);
}

}  // namespace rule_core::matching

namespace position {
namespace {

namespace p = parser;
namespace matching = rule_core::matching;

// Looks at the list's own entries only; subtype rules nested inside a clause are found when
// walk_block reaches that clause.
bool has_subtype_rule(const rules::RuleList& list) {
  return std::any_of(list.begin(), list.end(),
                     [](const rules::RuleEntry& e) { return std::holds_alternative<rules::SubtypeRule>(e.rule); });
}

// The resolved file's cache holds merged lists under an opaque byte key made of the fields of
// the run's cache key; the identities in it are addresses inside the rule set, which outlives
// every query on the file.
std::string encode_cache_key(const MergedRulesKey& key) {
  std::string out;
  // Copies the raw bytes of each field in native layout, so a key means something only within the
  // running process. The order of the puts must match the order of the gets in decode_cache_key.
  const auto put = [&out](const auto& value) {
    char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    out.append(bytes, sizeof(value));
  };
  put(key.type);
  put(key.base_array);
  put(key.base_length);
  put(key.full);
  // The subtypes are written last and without a count: they are the only part of variable length,
  // so the decoder takes their number from the bytes left over. Two subtypes add 8 bytes to the
  // fixed part.
  for (const std::uint32_t s : key.subtypes) put(s);
  return out;
}

std::optional<MergedRulesKey> decode_cache_key(std::string_view bytes) {
  MergedRulesKey key;
  const std::size_t fixed = sizeof(key.type) + sizeof(key.base_array) + sizeof(key.base_length) + sizeof(key.full);
  // The size is compared first because the subtraction is unsigned and would wrap for a short key.
  // The remainder test makes the loop below stop exactly at the end instead of reading past it.
  if (bytes.size() < fixed || (bytes.size() - fixed) % sizeof(std::uint32_t) != 0) return std::nullopt;
  std::size_t at = 0;
  // Copies instead of casting the pointer, since a field inside the byte string need not be
  // aligned for its type.
  const auto get = [&](auto& value) {
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    at += sizeof(value);
  };
  get(key.type);
  get(key.base_array);
  get(key.base_length);
  get(key.full);
  while (at < bytes.size()) {
    std::uint32_t s = 0;
    get(s);
    key.subtypes.push_back(s);
  }
  return key;
}

// One descent for one query. It holds references, so the context and the scope must outlive it,
// and it dereferences the context's rules and file, which must not be null. The scope is the
// caller's own object and is moved along the way, so a second walk would start from the wrong
// scope.
class Walk {
 public:
  Walk(ValidationContext& context, std::optional<game::ScopeStack>& scope, p::Position position)
      : context_(context), rules_(*context.rules), file_(*context.file), scope_(scope), position_(position) {}

  // An empty root body alone does not end the query, because the rules may come from the subtypes
  // during the merge. The entity is the file itself, so no key is passed on.
  std::optional<RulesAtPos> whole_file(const rules::TypeDefinition& type, bool full_merge) {
    const rules::RuleList body = resolve::root_rule_body(rules_, type.name);
    const bool subtype_rules = std::any_of(type.subtypes.begin(), type.subtypes.end(),
                                           [](const rules::SubtypeDefinition& s) { return !s.rules.empty(); });
    if (body.empty() && !subtype_rules) return std::nullopt;
    return walk_instance(type, file_.children, body, std::nullopt, full_merge);
  }

  std::optional<RulesAtPos> top_level(std::string_view path, std::span<const resolve::TypeMatch> candidates,
                                      bool full_merge) {
    const std::span<const p::ChildRef> children = file_.children;
    // Top-level statements do not overlap, so their end lines ascend in source order.
    const auto first = std::partition_point(children.begin(), children.end(), [&](p::ChildRef child) {
      return end_of(child).line < position_.line;
    });
    // A scan is still needed, as several statements can share the cursor line and the first of
    // them may end before the cursor's column.
    for (auto it = first; it != children.end(); ++it) {
      const p::ChildRef child = *it;
      // Statements come in source order, so once one starts below the cursor no later one can hold
      // it.
      if (start_of(child).line > position_.line) return std::nullopt;
      if (child.kind == p::ChildKind::Comment) continue;
      if (!range_holds(start_of(child), end_of(child), position_)) continue;
      if (child.kind == p::ChildKind::BareValue) return std::nullopt;
      const p::Entry& entry = file_.entry(child);
      if (!std::holds_alternative<p::Block>(entry.value)) return std::nullopt;
      const std::string key = ctx::text_of(context_, entry.key.exact);
      // The written key, quotes included, is compared here, because the column of the key's end
      // depends on the quotes.
      if (on_key(entry, key)) return std::nullopt;
      const resolve::ResolutionContext resolution{&rules_, path, candidates, true};
      const resolve::EntityResolution resolved = resolve::resolve_entity_type(resolution, key);
      switch (resolved.tag) {
        case resolve::EntityTag::Instance:
          return walk_instance(*resolved.type, file_.block(entry.value), resolved.rules, key, full_merge);
        case resolve::EntityTag::SkipRoot:
          // The key only wraps the entities, so the entity itself is looked for one or more blocks
          // further down.
          return descend_root_key(file_.block(entry.value), candidates, resolved.type, resolved.rules, key,
                                  resolved.remaining_levels, full_merge);
        case resolve::EntityTag::Nothing:
          return std::nullopt;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  p::Position start_of(p::ChildRef child) const {
    switch (child.kind) {
      case p::ChildKind::Entry: return file_.entry(child).start;
      case p::ChildKind::BareValue: return file_.bare_value(child).start;
      case p::ChildKind::Comment: return file_.comment(child).start;
    }
    return {};
  }

  p::Position end_of(p::ChildRef child) const {
    switch (child.kind) {
      case p::ChildKind::Entry: return entry_range_end(file_.entry(child));
      case p::ChildKind::BareValue: return file_.bare_value(child).end;
      case p::ChildKind::Comment: return file_.comment(child).end;
    }
    return {};
  }

  // Whether the position is on the entry's key as written (quotes counted).
  bool on_key(const p::Entry& entry, std::string_view written_key) const {
    return position_.line == entry.start.line &&
           position_.column <= ctx::key_end(entry, written_key, *context_.strings).column;
  }

  bool statements_end_above(std::span<const p::ChildRef> children) const {
    bool any = false;
    for (const p::ChildRef child : children) {
      if (child.kind == p::ChildKind::Comment) continue;
      any = true;
      if (end_of(child).line >= position_.line) return false;
    }
    return any;
  }

  std::optional<game::ScopeStack> scope_copy() const { return scope_; }

  RulesAtPos clause_result(const rules::RuleList& list) const {
    RulesAtPos result;
    result.clause_rules = list;
    result.scope = scope_copy();
    return result;
  }

  // The merge comes first because it also yields the scope to push, which root_scope_for_type
  // needs. The scope in turn must be set before the block is walked, since deeper clauses move it
  // from there.
  std::optional<RulesAtPos> walk_instance(const rules::TypeDefinition& type, std::span<const p::ChildRef> children,
                                          const rules::RuleList& list, std::optional<std::string_view> key,
                                          bool full_merge) {
    MergedRules merged = merged_rules_for_type(context_, type, children, list, key, full_merge);
    if (scope_) resolve::root_scope_for_type(*scope_, type.name, merged.push_scope, key, rules_, context_.game);
    return walk_block(children, merged.rules);
  }

  // Uses up one level of skipped keys per nested block. With two levels left, the next two keys
  // down must match them in turn, and the key below those picks the type. Only entries count, so a
  // cursor on a bare value or a comment gives none.
  std::optional<RulesAtPos> descend_root_key(std::span<const p::ChildRef> children,
                                             std::span<const resolve::TypeMatch> candidates,
                                             const rules::TypeDefinition* type, const rules::RuleList& type_rules,
                                             std::string_view root_key, std::span<const rules::SkipRootKey> levels,
                                             bool full_merge) {
    const std::vector<const rules::TypeDefinition*> skipping = resolve::types_skipping_key(candidates, root_key);
    for (const p::ChildRef child : children) {
      if (child.kind != p::ChildKind::Entry) continue;
      const p::Entry& entry = file_.entry(child);
      if (!range_holds(entry.start, entry_range_end(entry), position_)) continue;
      const std::string key = ctx::text_of(context_, entry.key.exact);
      if (!std::holds_alternative<p::Block>(entry.value) || on_key(entry, key)) return std::nullopt;
      if (!levels.empty()) {
        if (!index::collect::skip_root_key_matches(levels.front(), key)) return std::nullopt;
        return descend_root_key(file_.block(entry.value), candidates, type, type_rules, key, levels.subspan(1),
                                full_merge);
      }
      const auto picked = resolve::pick_type_for_key(skipping, key, type, type_rules, rules_);
      if (!picked) return std::nullopt;
      return walk_instance(*picked->first, file_.block(entry.value), picked->second, key, full_merge);
    }
    return std::nullopt;
  }

  RulesAtPos field_rules_at(const rules::RuleList& list, const p::Position start, std::string key,
                            std::string value, bool on_value) const {
    RulesAtPos result = clause_result(list);
    // The entries are copied out of the pointers, so the result does not depend on where the
    // lookup found them.
    for (const rules::RuleEntry* rule :
         matching::effective_rules_for_key_in(rules_, context_.type_index, list, key))
      result.field_rules.push_back(*rule);
    // The key is moved only now, after the lookup above has read it.
    result.key_context = KeyContext{std::move(key), std::move(value), start.line, start.column, on_value};
    return result;
  }

  // Handles one clause and returns the answer for the first child that claims the position. The
  // list is taken by value because flattening may replace it.
  RulesAtPos walk_block(std::span<const p::ChildRef> children, rules::RuleList list) {
    // Flattening has to come before the view is made, or the key lookups in descend would run on
    // the unflattened list.
    if (has_subtype_rule(list)) list = rule_core::subtype_merge::flatten_subtypes(list);
    const matching::RuleList view = matching::rule_list(list, rules_);
    for (const p::ChildRef child : children) {
      if (child.kind == p::ChildKind::Comment) continue;
      if (child.kind == p::ChildKind::BareValue) {
        const p::BareValue& bare = file_.bare_value(child);
        if (!range_holds(bare.start, bare.end, position_)) continue;
        if (!std::holds_alternative<p::Block>(bare.value)) {
          RulesAtPos result = clause_result(list);
          result.field_rules = matching::leaf_value_rules(list);
          result.key_context = KeyContext{std::string(), common::value_to_string(bare.value, *context_.strings),
                                          bare.start.line, bare.start.column, true};
          return result;
        }
        // A nested bare block may match any of the value clauses in the list, so their rules are
        // joined. With no such clause the result is an empty rule list rather than the enclosing
        // one, whose keys do not belong inside this block. The scope stays as it is.
        std::vector<rules::RuleList> parts;
        for (const rules::RuleEntry& rule : list)
          if (const auto* clause = std::get_if<rules::ValueClauseRule>(&rule.rule)) parts.push_back(clause->rules);
        rules::RuleList inner = join_rule_lists(std::move(parts));
        if (inner.empty()) return clause_result(rules::RuleList());
        return walk_block(file_.block(bare.value), std::move(inner));
      }
      const p::Entry& entry = file_.entry(child);
      if (!range_holds(entry.start, entry_range_end(entry), position_)) continue;
      const std::string written = ctx::text_of(context_, entry.key.exact);
      std::string key(common::strip_quotes(written));
      const bool block = std::holds_alternative<p::Block>(entry.value);
      const bool start_line = position_.line == entry.start.line;
      const bool key_side = on_key(entry, written);
      if (!block) {
        // A scalar spanning lines decides only on its start line.
        if (!start_line) continue;
        return field_rules_at(list, entry.start, std::move(key), common::value_to_string(entry.value, *context_.strings),
                              !key_side);
      }
      if (key_side) return field_rules_at(list, entry.start, std::move(key), std::string(), false);
      // A block whose statements all end on lines above the cursor is not entered: a cursor on a
      // line below its last statement gets the enclosing clause (or a later sibling). A block with
      // no statement (empty, or comments only) is always entered.
      if (statements_end_above(file_.block(entry.value))) continue;
      return descend(entry, key, view);
    }
    // No child claimed the position: it is in blank space, in a comment, or in a child passed over
    // above, so the clause's own rules are the answer.
    return clause_result(list);
  }

  // Into the block of an entry: the rules of every candidate of its key, through aliases and
  // math-expression rules; the first contributor's options move the scope.
  RulesAtPos descend(const p::Entry& entry, const std::string& key, const matching::RuleList& view) {
    const matching::RuleMatches candidates = matching::rules_for_key(view, key, rules_, context_.type_index);
    std::vector<rules::RuleList> parts;
    const rules::Options* contributor = nullptr;
    bool from_alias = false;
    const auto add_aliases = [&](const std::string& category) {
      for (const rules::RuleEntry* alias :
           rule_core::alias::alias_rules_for_key(rules_, context_.type_index, category, key)) {
        const auto* node = std::get_if<rules::NodeRule>(&alias->rule);
        // An alias without a clause of its own has nothing to offer inside a block, so it can
        // neither add rules nor set the scope.
        if (node == nullptr) continue;
        parts.push_back(node->rules);
        if (contributor == nullptr) {
          // The options count even when this alias's rule list is empty and the join later drops
          // it: the first contributor is chosen by order, not by content.
          contributor = &alias->options;
          from_alias = true;
        }
      }
    };
    for (const rules::RuleEntry* candidate : candidates) {
      const rules::Field* left = matching::left_field(candidate->rule);
      const auto* alias = left != nullptr ? std::get_if<rules::AliasField>(left) : nullptr;
      // Tested before the node case, because a node rule may itself have an alias field on its
      // left. The block's rules then come from the alias definitions and not from the rule's own
      // list.
      if (alias != nullptr) {
        add_aliases(alias->category);
      } else if (const auto* node = std::get_if<rules::NodeRule>(&candidate->rule)) {
        parts.push_back(node->rules);
        if (contributor == nullptr) contributor = &candidate->options;
      } else if (is_math_expr_leaf(candidate->rule)) {
        parts.push_back(common::math_expr_rules());
        if (contributor == nullptr) contributor = &candidate->options;
      }
    }
    rules::RuleList inner = join_rule_lists(std::move(parts));
    // Returns before the scope is moved, so a block without known rules reports the scope of the
    // clause around it.
    if (inner.empty()) return clause_result(rules::RuleList());
    // The scope is changed in place and not restored afterwards: the walk returns straight from
    // the block below and does not go back to try a sibling.
    if (scope_ && contributor != nullptr)
      resolve::target_scope(*scope_, key, *contributor, context_.game, from_alias, context_.type_index);
    return walk_block(file_.block(entry.value), std::move(inner));
  }

  ValidationContext& context_;
  const rules::RuleSet& rules_;
  const p::ParsedFile& file_;
  std::optional<game::ScopeStack>& scope_;
  p::Position position_;
};

}  // namespace

// The budget and the inline-script members are declared before the context, so they are destroyed
// after it.
WalkState::WalkState(const parser::ParsedFile& file, std::string_view path, const ValidationInputs& inputs) {
  ctx::bind_context(context, file, path, inputs, budget, inline_state, inline_stack);
}

// Since both ends count, a range ending at column 4 and one starting there on the same line both
// hold column 4. The walks test children in source order, so the earlier one gets the first say.
bool range_holds(parser::Position start, parser::Position end, parser::Position position) noexcept {
  return start <= position && position <= end;
}

parser::Position entry_range_end(const parser::Entry& entry) noexcept { return entry.value_end; }

std::string clause_key_text(const ValidationContext& context, const parser::Entry& entry) {
  // The string is built within the same expression, while whatever text_of returned is still alive
  // for strip_quotes to look into.
  return std::string(common::strip_quotes(ctx::text_of(context, entry.key.exact)));
}

bool is_math_expr_leaf(const rules::Rule& rule) {
  const auto* leaf = std::get_if<rules::LeafRule>(&rule);
  if (leaf == nullptr) return false;
  const auto* value = std::get_if<rules::ValueField>(&leaf->right);
  return value != nullptr && std::holds_alternative<rules::vt::MathExpr>(value->value);
}

rules::RuleList join_rule_lists(std::vector<rules::RuleList> parts) {
  // Empty parts go first so that they do not hide a single useful one: an empty list, A and
  // another empty list give A itself, not a copy under a new identity.
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const rules::RuleList& l) { return l.empty(); }),
              parts.end());
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts.front();
  std::vector<rules::RuleEntry> joined;
  // Entries are appended part by part without removing duplicates.
  for (const rules::RuleList& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return rules::RuleList(std::move(joined));
}

std::optional<RulesAtPos> rules_at_pos_resolved(resolve::ResolvedFile& resolved, const parser::ParsedFile& file,
                                                const ValidationInputs& inputs, std::uint32_t line,
                                                std::uint32_t column, bool reuse_merged_rules) {
  if (inputs.rules == nullptr) return std::nullopt;
  // The column is limited before it is narrowed to 16 bits; a plain cast would turn 70000 into
  // 4464 and point at another place on the line.
  const p::Position position{line, static_cast<std::uint16_t>(std::min<std::uint32_t>(column, parser::kMaxColumn))};
  // Stays absent when the rules declare no scopes; the walk checks for that before each scope
  // move.
  std::optional<game::ScopeStack> scope;
  if (inputs.scopes != nullptr && inputs.scopes->has_scopes())
    scope = ctx::initial_scope_stack(resolved.path, inputs.scopes);

  WalkState state(file, resolved.path, inputs);
  ValidationContext& context = state.context;

  // The resolved file's merged lists come in for the call and go back after it, also when the
  // walk throws.
  std::unique_lock<std::mutex> cache_lock;
  // The order of the locals matters. They are destroyed in reverse, so this object writes the
  // lists back while the lock declared before it is still held and the context inside the walk
  // state is still alive.
  struct CacheReturn {
    resolve::ResolvedFile* file = nullptr;
    ValidationContext* context = nullptr;
    ~CacheReturn() {
      // Null unless the cache was loaded below, in which case there is nothing to give back.
      if (file == nullptr) return;
      auto& stored = *file->merged_cache;
      stored.clear();
      // An exception leaving a destructor would end the program, so a failed copy is caught here.
      // Clearing first loses no usable list, because the context holds the loaded lists together
      // with the new ones.
      try {
        for (const auto& [key, list] : context->merged_rules_cache) stored.emplace_back(encode_cache_key(key), list);
      } catch (...) {
        stored.clear();  // out of memory: the cache only saves work, so it starts over empty
      }
    }
  } cache_return;
  if (reuse_merged_rules && resolved.cache_lock && resolved.merged_cache) {
    // Held until the function returns, through both the walk and the write-back.
    cache_lock = std::unique_lock<std::mutex>(*resolved.cache_lock);
    for (const auto& [bytes, list] : *resolved.merged_cache)
      if (const auto key = decode_cache_key(bytes)) context.merged_rules_cache.emplace(*key, list);
    // Set only after loading has finished: if a copy above throws, the destructor finds no file
    // and leaves the stored lists as they were.
    cache_return.file = &resolved;
    cache_return.context = &context;
  }

  Walk walk(context, scope, position);
  // Without a candidate type this is null and the top-level walk runs. That walk receives all the
  // candidates, as the entity's key may decide between them.
  const resolve::TypeMatch* best = resolve::best_type(resolved.candidates);
  if (best != nullptr && best->type->type_per_file) return walk.whole_file(*best->type, reuse_merged_rules);
  return walk.top_level(resolved.path, resolved.candidates, reuse_merged_rules);
}

}  // namespace position

std::optional<RulesAtPos> rules_at_pos(const parser::ParsedFile& file, std::string_view path,
                                       const ValidationInputs& inputs, std::uint32_t line, std::uint32_t column,
                                       bool reuse_merged_rules) {
  profiling::Span span(profiling::Level::Info, "qelvok_validation::position", "rules_at_pos",
                       {{"line", line}, {"col", column}});
  // The guard needs a name to last until the function returns; an unnamed one would be destroyed
  // at the end of this statement.
  const auto entered = span.enter();
  resolve::ResolvedFile resolved = resolve::resolve_file(path, inputs);
  return position::rules_at_pos_resolved(resolved, file, inputs, line, column, reuse_merged_rules);
}

}  // namespace qelvok::validation
