#include "analysis/semantic/semantic_tokens.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/navigation/reference_target.hpp"
#include "rules/rule_set.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::analysis::semantic {

using navigation::ReferenceTarget;
namespace {

namespace matching = validation::rule_core::matching;
using parser::ChildKind;
using parser::ChildRef;
using rules::RuleEntry;

struct RuleContext;

// What a key matched at one level, worked out at its first entry there and kept by its text's
// id: its token, the rules it matched (its value's candidates) and, at its first block, the
// level under that block.
struct KeyMatch {
  std::uint32_t type = kProperty;
  std::uint32_t modifiers = 0;
  std::vector<const RuleEntry*> matched;
  const RuleContext* under = nullptr;
  std::unique_ptr<RuleContext> own_under;  // the level under, when several rules matched
};

// What one level of the walk knows about the rules of its clause: nothing, the clause's rules
// from a lookup (Pairs: `list.slice` with its key index), or rules matched one level up (Refs:
// `list.references`, possibly none). What the level's children need is worked out on first use
// and kept with the level: what each key matched, the leaf-value rules bare values are
// classified by, and the level of the blocks among the bare values.
struct RuleContext {
  enum class Kind : std::uint8_t { None, Pairs, Refs };
  Kind kind = Kind::None;
  matching::RuleList list;
  mutable boost::unordered_flat_map<string_table::StringId, KeyMatch> keys;
  mutable std::optional<std::vector<const RuleEntry*>> leaf_values;
  mutable std::unique_ptr<RuleContext> value_clauses;

  template <class Visit>
  void for_each_rule(Visit&& visit) const {
    if (kind == Kind::Pairs) {
      for (const RuleEntry& entry : list.slice) visit(entry);
    } else if (kind == Kind::Refs) {
      for (const RuleEntry* entry : list.references) visit(*entry);
    }
  }
};

// The level of a clause whose rules are unknown.
const RuleContext kNoRules;

RuleContext refs_context(std::vector<const RuleEntry*> refs) {
  RuleContext context;
  context.kind = RuleContext::Kind::Refs;
  context.list = matching::reference_list(std::move(refs));
  return context;
}

// The levels a walk keeps. Every level a lookup gave lives for the whole walk: the rules the other
// levels refer to live in these lists or in the rule set, so a rule's address names the same rule
// throughout, and the level under a block whose key matched one rule is kept by that rule.
struct Levels {
  std::deque<RuleContext> looked_up;
  boost::unordered_flat_map<const RuleEntry*, std::unique_ptr<RuleContext>> under_rule;
  RuleContext under_nothing = refs_context({});  // under a key that matched no rule
};

// Reused from entry to entry: the text of a key or value.
struct Scratch {
  std::string key_text;
  std::string value_text;
};

// Whether a piece of the text is all ASCII without a carriage return (then its columns are its
// bytes), eight bytes at a time.
bool is_plain_ascii(std::string_view piece) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::size_t at = 0;
  for (; at + 8 <= piece.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, piece.data() + at, 8);
    const std::uint64_t cr = word ^ (kOnes * '\r');  // a zero byte where there is a carriage return
    if ((word & kHigh) != 0 || ((cr - kOnes) & ~cr & kHigh) != 0) return false;
  }
  for (; at < piece.size(); ++at) {
    if (static_cast<unsigned char>(piece[at]) >= 0x80 || piece[at] == '\r') return false;
  }
  return true;
}

// One line of the text as the walk converts its columns: columns as the parser counts them
// (a carriage return takes none), in position units.
struct LineUnits {
  std::uint32_t line = UINT32_MAX;
  std::uint32_t columns = 0;              // the line's column count
  bool plain = true;                      // all ASCII without a carriage return: a column is its unit
  std::vector<std::uint32_t> offsets;     // otherwise the units before each column and at the end
  std::vector<std::uint32_t> ends;        // and the units up to the end of each column's character
};

struct Walk {
  std::string_view text;
  std::span<const std::uint32_t> line_starts;
  const string_table::StringTable& strings;
  bool characters = false;  // columns count characters ("utf-32")
  const parser::ParsedFile& tree;
  // Present together when rules are available.
  const validation::ValidationInputs* inputs = nullptr;
  validation::resolve::ResolvedFile* resolved = nullptr;
  const rules::RuleSet* rules = nullptr;
  std::int32_t budget = kLookupBudget;
  std::optional<LineRange> range;
  // Five values per token: line, start, length, type, modifiers.
  std::vector<std::uint32_t>& out;
  // Kept for the line last asked for: tokens come line by line.
  mutable LineUnits units;

  Levels levels;
  Scratch scratch;

  bool with_rules() const noexcept { return rules != nullptr; }

  // The text of a 0-based line without its line feed and the carriage return before it; empty
  // past the last line.
  std::string_view line_text(std::uint32_t line) const noexcept {
    if (line >= line_starts.size()) return {};
    const std::size_t start = std::min<std::size_t>(line_starts[line], text.size());
    std::size_t end = line + 1 < line_starts.size() ? std::min<std::size_t>(line_starts[line + 1], text.size()) : text.size();
    if (end < start) return {};
    if (end > start && text[end - 1] == '\n') --end;
    if (end > start && text[end - 1] == '\r') --end;
    return std::string_view(text.data() + start, end - start);
  }

  const LineUnits& line_units(std::uint32_t line) const {
    if (units.line == line) return units;
    units.line = line;
    const std::string_view t = line_text(line);
    units.plain = is_plain_ascii(t);
    if (units.plain) {
      units.columns = static_cast<std::uint32_t>(t.size());
    } else {
      // The units before each column (past the carriage returns in front of its character) and
      // up to the end of each column's character: a token ends before a carriage return after it.
      units.offsets.clear();
      units.ends.assign(1, 0);
      std::uint32_t u = 0;
      for (std::size_t at = 0;;) {
        std::size_t next = at;
        while (next < t.size() && t[next] == '\r') ++next;
        if (next >= t.size()) break;
        u += static_cast<std::uint32_t>(next - at);
        units.offsets.push_back(u);
        const auto c = support::unicode::decode_utf8(t, next);
        u += support::paths::position_units_of(c.code_point, characters);
        units.ends.push_back(u);
        at = next + c.length;
      }
      units.offsets.push_back(units.ends.back());
      units.columns = static_cast<std::uint32_t>(units.offsets.size() - 1);
    }
    return units;
  }
};

std::uint32_t before(std::uint32_t line) noexcept { return line == 0 ? 0 : line - 1; }

// Columns the parser gives a piece of the text.
std::uint32_t columns_of(std::string_view piece) noexcept {
  if (is_plain_ascii(piece)) {
    return static_cast<std::uint32_t>(piece.size());
  }
  return support::paths::column_count(piece);
}

// The source text of a byte span (empty when it lies outside the text).
std::string_view source_of(std::string_view text, parser::ByteSpan bytes) noexcept {
  if (bytes.begin > bytes.end || bytes.end > text.size()) return {};
  return std::string_view(text.data() + bytes.begin, bytes.end - bytes.begin);
}

std::string_view strip_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The text of an id copied into `into` (empty when the id does not resolve), without its quotes.
std::string_view text_into(const string_table::StringTable& strings, string_table::StringId id, std::string& into) {
  if (!string_table::with_text(strings, id, [&](std::string_view text) {
        into.assign(text);
        return true;
      })) {
    into.clear();
  }
  return strip_quotes(into);
}

void push_token(const Walk& walk, std::uint32_t line, std::uint32_t start, std::uint32_t end, std::uint32_t type,
                std::uint32_t modifiers) {
  if (walk.range && (line < before(walk.range->first) || line > before(walk.range->last))) return;
  if (start >= end) return;
  const LineUnits& units = walk.line_units(line);
  if (end > units.columns) return;
  std::uint32_t unit_start = start;
  std::uint32_t unit_length = end - start;
  if (!units.plain) {
    unit_start = units.offsets[start];
    unit_length = units.ends[end] - units.offsets[start];
  }
  const std::size_t at = walk.out.size();
  walk.out.resize(at + 5);
  std::uint32_t* p = walk.out.data() + at;
  p[0] = line;
  p[1] = unit_start;
  p[2] = unit_length;
  p[3] = type;
  p[4] = modifiers;
}

// The end column of a value that starts on `line` at `start` and ends at `end`: the end of the
// line when the value runs on to a later line.
std::uint32_t end_on_line(const Walk& walk, std::uint32_t line, parser::Position start, parser::Position end) {
  if (end.line == start.line) return end.column;
  return walk.line_units(line).columns;
}

std::uint32_t literal_type(const parser::Value& value) noexcept {
  switch (parser::value_tag(value)) {
    case parser::ValueTag::Float:
    case parser::ValueTag::Int:
      return kNumber;
    case parser::ValueTag::Bool:
      return kKeyword;
    default:
      return kString;
  }
}

std::uint32_t classify_value(Walk& walk, const parser::Value& value, std::span<const RuleEntry* const> candidates) {
  const auto tag = parser::value_tag(value);
  if (tag != parser::ValueTag::Token && tag != parser::ValueTag::Quoted) return literal_type(value);
  if (!walk.with_rules()) return kString;
  const string_table::StringId id =
      tag == parser::ValueTag::Token ? std::get<parser::Token>(value).text.exact : std::get<parser::Quoted>(value).text.exact;
  const std::string_view token = text_into(walk.strings, id, walk.scratch.value_text);
  for (const RuleEntry* candidate : candidates) {
    switch (navigation::reference_kind(candidate->rule, token, *walk.rules)) {
      case ReferenceTarget::Kind::TypeReference:
        return kType;
      case ReferenceTarget::Kind::EnumValue:
        return kEnumMember;
      case ReferenceTarget::Kind::Scope:
        return kNamespace;
      case ReferenceTarget::Kind::Variable:
        return kVariable;
      default:
        break;
    }
  }
  return kString;
}

bool left_is_alias(const RuleEntry& entry) {
  const rules::Field* left = matching::left_field(entry.rule);
  return left != nullptr && std::holds_alternative<rules::AliasField>(*left);
}

bool left_is_type(const RuleEntry& entry) {
  const rules::Field* left = matching::left_field(entry.rule);
  return left != nullptr && std::holds_alternative<rules::TypeField>(*left);
}

// First and last line of a child (1-based, as the parser records them).
std::pair<std::uint32_t, std::uint32_t> child_lines(const parser::ParsedFile& tree, ChildRef child) {
  switch (child.kind) {
    case ChildKind::Entry: {
      const auto& e = tree.entry(child);
      return {e.start.line, std::max(e.start.line, e.value_end.line)};
    }
    case ChildKind::BareValue: {
      const auto& b = tree.bare_value(child);
      return {b.start.line, std::max(b.start.line, b.end.line)};
    }
    case ChildKind::Comment: {
      const auto& c = tree.comment(child);
      return {c.start.line, std::max(c.start.line, c.end.line)};
    }
  }
  return {0, 0};
}

// The children that overlap the range: the first whose end line is not before its first line,
// up to the last whose start line is not after its last line.
std::span<const ChildRef> trim_to_range(const Walk& walk, std::span<const ChildRef> children) {
  if (!walk.range) return children;
  const auto first = std::partition_point(children.begin(), children.end(), [&](const ChildRef& c) {
    return child_lines(walk.tree, c).second < walk.range->first;
  });
  const auto last = std::partition_point(first, children.end(), [&](const ChildRef& c) {
    return child_lines(walk.tree, c).first <= walk.range->last;
  });
  return children.subspan(static_cast<std::size_t>(first - children.begin()), static_cast<std::size_t>(last - first));
}

const RuleContext& lookup_context(Walk& walk, std::span<const ChildRef> children) {
  if (!walk.with_rules() || walk.budget <= 0) return kNoRules;
  --walk.budget;
  auto pairs = rules_at_first_child(walk.tree, *walk.inputs, *walk.resolved, children);
  if (!pairs) return kNoRules;
  RuleContext& context = walk.levels.looked_up.emplace_back();
  context.kind = RuleContext::Kind::Pairs;
  context.list = matching::rule_list(*pairs, *walk.rules);
  return context;
}

// What the key with text `id` matches among the level's rules.
KeyMatch& key_match(Walk& walk, const RuleContext& context, string_table::StringId id) {
  const auto [at, added] = context.keys.try_emplace(id);
  KeyMatch& match = at->second;
  if (!added) return match;
  const std::string_view key = text_into(walk.strings, id, walk.scratch.key_text);
  const auto* index = walk.inputs->type_index.get();
  const auto candidates = matching::rules_for_key(context.list, key, *walk.rules, index);
  const bool alias = std::any_of(candidates.begin(), candidates.end(), [](const RuleEntry* c) { return left_is_alias(*c); });
  matching::expand_alias_candidates_into(*walk.rules, index, key, candidates, match.matched);
  if (alias) {
    match.type = kFunction;
  } else if (std::any_of(match.matched.begin(), match.matched.end(), [](const RuleEntry* m) { return left_is_type(*m); })) {
    match.type = kType;
    match.modifiers = kDeclaration;
  }
  return match;
}

// The level under a block whose key made `match`: the level under one rule is shared by every
// key that matched that rule alone.
const RuleContext& level_under(Walk& walk, KeyMatch& match) {
  if (match.under != nullptr) return *match.under;
  if (match.matched.empty()) {
    match.under = &walk.levels.under_nothing;
  } else if (match.matched.size() == 1) {
    auto& level = walk.levels.under_rule[match.matched.front()];
    if (!level) level = std::make_unique<RuleContext>(refs_context(child_rules(match.matched)));
    match.under = level.get();
  } else {
    match.own_under = std::make_unique<RuleContext>(refs_context(child_rules(match.matched)));
    match.under = match.own_under.get();
  }
  return *match.under;
}

void collect_tokens(Walk& walk, std::span<const ChildRef> children, const RuleContext& context);

void collect_entry(Walk& walk, const parser::Entry& entry, const RuleContext& context) {
  const std::uint32_t line = before(entry.start.line);
  const std::uint32_t key_start = entry.start.column;
  const std::string_view key_source = source_of(walk.text, entry.key_bytes);
  const std::uint32_t key_end = key_start + columns_of(key_source);

  // Not kept past the walk into the block: the level's keys may grow while it goes deeper.
  KeyMatch* key = context.kind == RuleContext::Kind::None ? nullptr : &key_match(walk, context, entry.key.exact);
  const std::uint32_t key_type = key != nullptr ? key->type : kProperty;
  const std::uint32_t key_modifiers = key != nullptr ? key->modifiers : 0;
  push_token(walk, line, key_start, key_end, key_type, key_modifiers);

  // The operator: the first text between the key and its value, when it is on the key's line (a
  // key written directly before its block has none).
  if (!key_source.empty() && entry.value_bytes.begin >= entry.key_bytes.end && entry.value_bytes.begin <= walk.text.size()) {
    const std::string_view gap(walk.text.data() + entry.key_bytes.end, entry.value_bytes.begin - entry.key_bytes.end);
    const std::string_view op = parser::operator_spelling(entry.op);
    std::size_t at = 0;
    while (at < gap.size() && gap[at] != '\n') {
      const auto c = support::unicode::decode_utf8(gap, at);
      if (!support::unicode::is_white_space(c.code_point)) break;
      at += c.length;
    }
    if (gap.size() - at >= op.size() && gap.compare(at, op.size(), op) == 0) {
      const std::uint32_t op_start = key_end + columns_of(std::string_view(gap.data(), at));
      push_token(walk, line, op_start, op_start + static_cast<std::uint32_t>(op.size()), kOperator, 0);
    }
  }

  if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
    const auto children = walk.tree.block(*block);
    if (context.kind == RuleContext::Kind::None) {
      collect_tokens(walk, children, lookup_context(walk, children));
    } else {
      collect_tokens(walk, children, level_under(walk, *key));
    }
    return;
  }
  // A value written on a later line than its key gets no token.
  if (entry.value_start.line == entry.start.line) {
    push_token(walk, line, entry.value_start.column, end_on_line(walk, line, entry.value_start, entry.value_end),
               classify_value(walk, entry.value, key != nullptr ? std::span<const RuleEntry* const>(key->matched)
                                                                : std::span<const RuleEntry* const>()),
               0);
  }
}

void collect_bare_value(Walk& walk, const parser::BareValue& bare, const RuleContext& context) {
  if (const auto* block = std::get_if<parser::Block>(&bare.value)) {
    const RuleContext* child = &kNoRules;
    if (context.kind != RuleContext::Kind::None) {
      if (!context.value_clauses) {
        std::vector<const RuleEntry*> refs;
        context.for_each_rule([&](const RuleEntry& entry) {
          if (const auto* clause = std::get_if<rules::ValueClauseRule>(&entry.rule)) {
            for (const RuleEntry& inner : clause->rules) refs.push_back(&inner);
          }
        });
        context.value_clauses = std::make_unique<RuleContext>(refs_context(std::move(refs)));
      }
      child = context.value_clauses.get();
    }
    collect_tokens(walk, walk.tree.block(*block), *child);
    return;
  }
  const std::uint32_t line = before(bare.start.line);
  std::uint32_t type = literal_type(bare.value);
  if (type == kString && context.kind != RuleContext::Kind::None) {
    if (!context.leaf_values) {
      std::vector<const RuleEntry*> candidates;
      context.for_each_rule([&](const RuleEntry& entry) {
        if (std::holds_alternative<rules::LeafValueRule>(entry.rule)) candidates.push_back(&entry);
      });
      context.leaf_values = std::move(candidates);
    }
    type = classify_value(walk, bare.value, *context.leaf_values);
  }
  push_token(walk, line, bare.start.column, end_on_line(walk, line, bare.start, bare.end), type, 0);
}

void collect_tokens(Walk& walk, std::span<const ChildRef> children, const RuleContext& context) {
  for (const ChildRef child : trim_to_range(walk, children)) {
    switch (child.kind) {
      case ChildKind::Comment: {
        const auto& comment = walk.tree.comment(child);
        push_token(walk, before(comment.start.line), comment.start.column, comment.end.column, kComment, 0);
        break;
      }
      case ChildKind::BareValue:
        collect_bare_value(walk, walk.tree.bare_value(child), context);
        break;
      case ChildKind::Entry:
        collect_entry(walk, walk.tree.entry(child), context);
        break;
    }
  }
}

// The walk's tokens in absolute form, five values each.
std::vector<std::uint32_t> walk_document(const parser::ParsedFile& tree, const string_table::StringTable& strings,
                                         std::string_view text, std::span<const std::uint32_t> line_starts,
                                         std::string_view encoding, const RuleInputs* rule_inputs,
                                         std::optional<LineRange> range) {
  std::vector<std::uint32_t> out;
  // A whole document's tokens at most: a key, an operator and a value per entry, one per bare
  // value and comment.
  if (!range) out.reserve((3 * tree.entries.size() + tree.bare_values.size() + tree.comments.size()) * 5);
  Walk walk{.text = text, .line_starts = line_starts, .strings = strings, .characters = false, .tree = tree,
            .inputs = nullptr, .resolved = nullptr, .rules = nullptr, .budget = kLookupBudget, .range = range, .out = out,
            .units = {}, .levels = {}, .scratch = {}};
  walk.characters = support::paths::counts_characters(encoding);

  std::optional<validation::resolve::ResolvedFile> resolved;
  const RuleContext* top = &kNoRules;
  if (rule_inputs != nullptr && rule_inputs->inputs.rules) {
    resolved.emplace(validation::resolve::resolve_file(rule_inputs->path, rule_inputs->inputs));
    walk.inputs = &rule_inputs->inputs;
    walk.resolved = &*resolved;
    walk.rules = rule_inputs->inputs.rules.get();
    top = &lookup_context(walk, tree.children);
  }
  collect_tokens(walk, tree.children, *top);
  return out;
}

// Drops the empty tokens and orders the rest by (line, start), keeping walk order among equals.
void order_tokens(std::vector<AbsoluteToken>& tokens) {
  std::erase_if(tokens, [](const AbsoluteToken& t) { return t.length == 0; });
  const auto earlier = [](const AbsoluteToken& a, const AbsoluteToken& b) {
    return a.line != b.line ? a.line < b.line : a.start < b.start;
  };
  // The walk gives them in source order, so the sort is rarely needed.
  if (!std::is_sorted(tokens.begin(), tokens.end(), earlier)) std::stable_sort(tokens.begin(), tokens.end(), earlier);
}

// `order_tokens` on a flat list (five values per token), then each token made relative to the one
// before it, in place.
void encode_in_place(std::vector<std::uint32_t>& flat) {
  const std::size_t count = flat.size() / 5;
  bool ordered = true;
  for (std::size_t i = 0; i < count && ordered; ++i) {
    const std::uint32_t* p = flat.data() + i * 5;
    ordered = p[2] != 0 && (i == 0 || (p[0] != p[-5] ? p[0] > p[-5] : p[1] >= p[-4]));
  }
  if (!ordered) {
    std::vector<AbsoluteToken> tokens(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t* p = flat.data() + i * 5;
      tokens[i] = AbsoluteToken{p[0], p[1], p[2], p[3], p[4]};
    }
    order_tokens(tokens);
    flat.resize(tokens.size() * 5);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const AbsoluteToken& t = tokens[i];
      std::copy_n(std::array{t.line, t.start, t.length, t.token_type, t.modifiers}.begin(), 5,
                  flat.begin() + static_cast<std::ptrdiff_t>(i * 5));
    }
  }
  // From the last token back, so each one still finds the absolute place of the one before it.
  for (std::size_t i = flat.size() / 5; i-- > 1;) {
    std::uint32_t* p = flat.data() + i * 5;
    if (p[0] == p[-5]) p[1] -= p[-4];
    p[0] -= p[-5];
  }
}

}  // namespace

std::vector<AbsoluteToken> collect_document_tokens(const parser::ParsedFile& tree,
                                                   const string_table::StringTable& strings, std::string_view text,
                                                   std::span<const std::uint32_t> line_starts,
                                                   std::string_view encoding, const RuleInputs* rule_inputs,
                                                   std::optional<LineRange> range) {
  const auto flat = walk_document(tree, strings, text, line_starts, encoding, rule_inputs, range);
  std::vector<AbsoluteToken> out;
  out.reserve(flat.size() / 5);
  for (std::size_t at = 0; at + 5 <= flat.size(); at += 5) {
    out.push_back(AbsoluteToken{flat[at], flat[at + 1], flat[at + 2], flat[at + 3], flat[at + 4]});
  }
  return out;
}

std::vector<std::uint32_t> encoded_document_tokens(const parser::ParsedFile& tree,
                                                   const string_table::StringTable& strings, std::string_view text,
                                                   std::span<const std::uint32_t> line_starts,
                                                   std::string_view encoding, const RuleInputs* rule_inputs,
                                                   std::optional<LineRange> range) {
  auto flat = walk_document(tree, strings, text, line_starts, encoding, rule_inputs, range);
  encode_in_place(flat);
  return flat;
}

std::vector<std::uint32_t> encode_flat(std::vector<AbsoluteToken> tokens) {
  std::vector<std::uint32_t> flat;
  flat.reserve(tokens.size() * 5);
  for (const AbsoluteToken& t : tokens) flat.insert(flat.end(), {t.line, t.start, t.length, t.token_type, t.modifiers});
  encode_in_place(flat);
  return flat;
}

std::vector<SemanticToken> encode_tokens(std::vector<AbsoluteToken> tokens) {
  order_tokens(tokens);
  std::vector<SemanticToken> out;
  out.reserve(tokens.size());
  std::uint32_t line = 0;
  std::uint32_t start = 0;
  for (const AbsoluteToken& t : tokens) {
    const bool same_line = t.line == line;
    out.push_back(SemanticToken{t.line - line, same_line ? t.start - start : t.start, t.length, t.token_type, t.modifiers});
    line = t.line;
    start = t.start;
  }
  return out;
}

std::vector<std::uint32_t> flatten(std::span<const SemanticToken> tokens) {
  std::vector<std::uint32_t> out;
  out.reserve(tokens.size() * 5);
  for (const SemanticToken& t : tokens) out.insert(out.end(), {t.delta_line, t.delta_start, t.length, t.token_type, t.modifiers});
  return out;
}

std::optional<TokenEdit> token_edits(std::span<const std::uint32_t> old_data, std::span<const std::uint32_t> new_data) {
  const std::size_t old_count = old_data.size() / 5;
  const std::size_t new_count = new_data.size() / 5;
  auto same = [&](std::size_t a, std::size_t b) {
    return std::equal(old_data.begin() + static_cast<std::ptrdiff_t>(a * 5), old_data.begin() + static_cast<std::ptrdiff_t>(a * 5 + 5),
                      new_data.begin() + static_cast<std::ptrdiff_t>(b * 5));
  };
  const std::size_t shorter = std::min(old_count, new_count);
  std::size_t prefix = 0;
  while (prefix < shorter && same(prefix, prefix)) ++prefix;
  if (prefix == old_count && old_count == new_count) return std::nullopt;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && same(old_count - 1 - suffix, new_count - 1 - suffix)) ++suffix;
  TokenEdit edit;
  edit.start = static_cast<std::uint32_t>(prefix * 5);
  edit.delete_count = static_cast<std::uint32_t>((old_count - prefix - suffix) * 5);
  edit.data.assign(new_data.begin() + static_cast<std::ptrdiff_t>(prefix * 5),
                   new_data.begin() + static_cast<std::ptrdiff_t>((new_count - suffix) * 5));
  return edit;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> value_extent(std::span<const char32_t> line,
                                                                    std::uint32_t column) {
  std::size_t at = column;
  while (at < line.size() && support::unicode::is_white_space(line[at])) ++at;
  if (at >= line.size()) return std::nullopt;
  const char32_t first = line[at];
  if (first == '#' || first == '{' || first == '}') return std::nullopt;
  std::size_t end = at + 1;
  if (first == '"') {
    while (end < line.size()) {
      if (line[end] == '\\' && end + 1 < line.size() && (line[end + 1] == '\\' || line[end + 1] == '"')) {
        end += 2;
        continue;
      }
      if (line[end++] == '"') break;
    }
  } else {
    while (end < line.size()) {
      const char32_t c = line[end];
      if (support::unicode::is_white_space(c) || c == '#' || c == '{' || c == '}') break;
      ++end;
    }
  }
  return std::pair{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end)};
}

std::vector<const rules::RuleEntry*> child_rules(std::span<const rules::RuleEntry* const> matched) {
  std::vector<const rules::RuleEntry*> out;
  for (const RuleEntry* entry : matched) {
    const auto* node = std::get_if<rules::NodeRule>(&entry->rule);
    if (node == nullptr) continue;
    for (const RuleEntry& child : node->rules) {
      if (const auto* subtype = std::get_if<rules::SubtypeRule>(&child.rule)) {
        for (const RuleEntry& inner : subtype->rules) out.push_back(&inner);
      } else {
        out.push_back(&child);
      }
    }
  }
  return out;
}

std::vector<rules::RuleEntry> value_clause_rules(const rules::RuleList& pairs) {
  std::vector<rules::RuleEntry> out;
  for (const RuleEntry& entry : pairs) {
    if (const auto* clause = std::get_if<rules::ValueClauseRule>(&entry.rule)) {
      out.insert(out.end(), clause->rules.begin(), clause->rules.end());
    }
  }
  return out;
}

std::optional<rules::RuleList> rules_at_first_child(const parser::ParsedFile& tree,
                                                    const validation::ValidationInputs& inputs,
                                                    validation::resolve::ResolvedFile& resolved,
                                                    std::span<const parser::ChildRef> children) {
  std::optional<parser::Position> at;
  for (const ChildRef child : children) {
    if (child.kind == ChildKind::Entry) {
      at = tree.entry(child).start;
      break;
    }
  }
  if (!at) {
    for (const ChildRef child : children) {
      if (child.kind == ChildKind::BareValue) {
        at = tree.bare_value(child).start;
        break;
      }
    }
  }
  if (!at) return std::nullopt;
  auto found = validation::position::rules_at_pos_resolved(resolved, tree, inputs, at->line, at->column, false);
  if (!found) return std::nullopt;
  return std::move(found->clause_rules);
}

std::optional<rules::RuleList> resolve_rules_at_first_child(const parser::ParsedFile& tree,
                                                            const validation::ValidationInputs& inputs,
                                                            std::string_view path,
                                                            std::span<const parser::ChildRef> children) {
  auto resolved = validation::resolve::resolve_file(path, inputs);
  return rules_at_first_child(tree, inputs, resolved, children);
}

}  // namespace qelvok::analysis::semantic
