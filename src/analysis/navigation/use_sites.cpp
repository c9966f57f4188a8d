#include "analysis/navigation/use_sites.hpp"

#include <algorithm>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/navigation/scanners.hpp"
#include "index/collect.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis::navigation {

namespace {

// The sites found, in walk order.
struct UseSiteSink {
  std::vector<UseSite> sites;
  void offer(const std::shared_ptr<const std::string>& uri, info::Range range, info::Range name_range) {
    sites.push_back(UseSite{uri, range, name_range});
  }
};

// One rule walk of a file: its value references and what the rules make of its keys.
struct FileRuleWalk {
  std::vector<info::FileReference> references;
  info::KeyUses keys;
};

// A block whose key only a name template makes a call is one where the key names an instance
// `types` knows.
FileRuleWalk walk_file_rules(const parser::ParsedFile& file, std::string_view path, const rules::RuleSet& rules,
                             const string_table::StringTable& strings, const info::DerivedIndex& derived,
                             const index::type_index::TypeIndex* types) {
  FileRuleWalk out;
  info::references::collect_rule_walk(file, strings, derived.key_types, rules, path, out.references,
                                      info::KeyUseRules{derived.name_templates, &derived.key_names, types}, out.keys);
  return out;
}

// The definitions' starts, file by file and sorted, gathered once per search: a statement looks
// for its start among its own file's starts only.
class DefinitionStarts {
 public:
  DefinitionStarts(std::span<const SiteRecord> definitions, std::span<const FileDefinitionStarts> others) {
    // Definitions of one file mostly follow each other: its list is kept at hand.
    const std::string* last = nullptr;
    std::vector<parser::Position>* list = nullptr;
    for (const auto& definition : definitions) {
      if (last == nullptr || *last != definition.file) {
        last = &definition.file;
        list = &by_file_[definition.file];
      }
      list->push_back(definition.range.start);
    }
    for (const auto& file : others) {
      auto& starts = by_file_[file.file];
      starts.insert(starts.end(), file.starts.begin(), file.starts.end());
    }
    for (auto& [file, starts] : by_file_) std::sort(starts.begin(), starts.end());
  }
  std::span<const parser::Position> of(std::string_view file) const {
    const auto found = by_file_.find(file);
    if (found == by_file_.end()) return {};
    return found->second;
  }

 private:
  support::TextMap<std::vector<parser::Position>> by_file_;
};

struct WalkContext {
  std::string_view type_name;
  std::string_view instance_name;
  const std::shared_ptr<const std::string>& uri;
  std::string path;
  const rules::RuleSet& rules;
  const string_table::StringTable& strings;
  const info::DerivedIndex& derived;
  std::span<const parser::Position> definition_starts;  // of this file, sorted
  const parser::ParsedFile& file;
  std::uint32_t name_width;  // the instance name's characters
  std::optional<FileRuleWalk> walked;  // made at the first need, once per file
  const index::type_index::TypeIndex* types = nullptr;
  boost::unordered_flat_map<string_table::StringId, bool> holds_name;  // by text id, for `may_name`

  const FileRuleWalk& rule_walk() {
    if (!walked) walked = walk_file_rules(file, path, rules, strings, derived, types);
    return *walked;
  }

  // Whether the text of `id` holds the instance name (ASCII case ignored): a value that spells
  // the name and a key a template makes from it both do, so a text without it is passed over
  // unread. Looked at without a copy, once per text.
  bool may_name(string_table::StringId id) {
    const auto [slot, first] = holds_name.try_emplace(id, false);
    if (first) {
      slot->second = string_table::with_text(strings, id, [&](std::string_view text) {
                       return contains_ignore_ascii_case(text, instance_name);
                     }).value_or(false);
    }
    return slot->second;
  }
};

// A reference of the type or of one of its subtypes (`type.subtype`), as the records of a closed
// file are searched.
bool of_type(std::string_view type, std::string_view type_name) {
  return type.starts_with(type_name) && (type.size() == type_name.size() || type[type_name.size()] == '.');
}

// The name's own range: `before` characters on from `start`, `width` characters wide (columns
// saturate).
info::Range name_at(parser::Position start, std::uint32_t before, std::uint32_t width) {
  const auto column = [](std::uint32_t c) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(c, parser::kMaxColumn));
  };
  const std::uint32_t first = start.column + before;
  return info::Range{{start.line, column(first)}, {start.line, column(first + width)}};
}

// The text id of a word or quoted value; none for any other value.
std::optional<string_table::StringId> value_text_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

std::optional<std::string> value_text(const parser::Value& value, const string_table::StringTable& strings) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return string_table::resolve(strings, token->text.exact);
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return string_table::resolve(strings, quoted->text.exact);
  return std::nullopt;
}

// A value (of a statement, or without key) spelling the name, where the rule walk records a
// reference to the entity at `start`: a use at the name's characters (inside its quotes).
void offer_value_use(const parser::Value& value, parser::Position start, parser::Position value_start,
                     info::Range statement, WalkContext& ctx, UseSiteSink& out) {
  const auto id = value_text_id(value);
  if (!id || !ctx.may_name(*id)) return;
  const auto text = value_text(value, ctx.strings);
  if (!text) return;
  const bool quoted = text->size() > 1 && text->front() == '"' && text->back() == '"';
  const std::string_view compared = quoted ? std::string_view(*text).substr(1, text->size() - 2) : std::string_view(*text);
  if (!support::ascii_iequals(compared, ctx.instance_name)) return;
  for (const auto& reference : ctx.rule_walk().references) {
    if (reference.full_range.start != start || !of_type(reference.type.view(), ctx.type_name) ||
        !support::ascii_iequals(reference.name, ctx.instance_name))
      continue;
    out.offer(ctx.uri, statement, name_at(value_start, quoted ? 1 : 0, ctx.name_width));
    return;
  }
}

// Where the instance name starts in the key: after the prefix of a template of the type that
// makes the key from the name and that the rules let make it there.
std::optional<std::size_t> key_use_offset(WalkContext& ctx, std::uint32_t entry, std::string_view key) {
  const auto& templates = ctx.derived.name_templates;
  for (std::size_t t = 0; t < templates.size(); ++t) {
    const info::NameTemplate& tmpl = templates[t];
    if (tmpl.type_name != ctx.type_name) continue;
    const auto middle = info::references::template_middle(key, tmpl);
    if (!middle || !support::ascii_iequals(*middle, ctx.instance_name)) continue;
    if (ctx.rule_walk().keys.allows(entry, t)) return tmpl.prefix.size();
  }
  return std::nullopt;
}

void walk(std::span<const parser::ChildRef> children, WalkContext& ctx, UseSiteSink& out) {
  for (const auto& child : children) {
    if (child.kind == parser::ChildKind::BareValue) {
      // A value in a block the rules type as a list of the entity's type (`events = { name }`).
      const parser::BareValue& bare = ctx.file.bare_value(child);
      // A block without a key holds statements as a keyed block does.
      if (std::holds_alternative<parser::Block>(bare.value)) {
        walk(ctx.file.block(bare.value), ctx, out);
        continue;
      }
      offer_value_use(bare.value, bare.start, bare.start, info::Range{bare.start, bare.end}, ctx, out);
      continue;
    }
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = ctx.file.entry(child);
    const info::Range statement{entry.start, entry.value_end};
    offer_value_use(entry.value, entry.start, entry.value_start, statement, ctx, out);
    if (ctx.may_name(entry.key.exact) &&
        !std::binary_search(ctx.definition_starts.begin(), ctx.definition_starts.end(), entry.start)) {
      if (const auto key = string_table::resolve(ctx.strings, entry.key.exact)) {
        // A quoted key names what it spells inside its quotes.
        const auto name = info::references::key_name(*key);
        if (const auto offset = key_use_offset(ctx, child.index, *key)) {
          const auto prefix = support::paths::char_count(name.text.substr(0, *offset));
          out.offer(ctx.uri, statement, name_at(entry.start, name.offset + prefix, ctx.name_width));
        }
      }
    }
    if (std::holds_alternative<parser::Block>(entry.value)) walk(ctx.file.block(entry.value), ctx, out);
  }
}

void walk_files(std::string_view type_name, std::string_view instance_name, const UseSiteFiles& files,
                const rules::RuleSet& rules, const info::DerivedIndex& derived, std::optional<std::string_view> root,
                const string_table::StringTable& strings, const DefinitionStarts& starts,
                const index::type_index::TypeIndex* types, UseSiteSink& out) {
  for (const auto& [uri, tree] : files) {
    if (!tree) continue;
    const string_table::StringTable table{strings.shards, strings.registry, tree->overlay};
    const auto shared_uri = std::make_shared<const std::string>(uri);
    WalkContext ctx{type_name, instance_name, shared_uri, support::paths::root_relative_text(uri, root), rules, table,
                    derived, starts.of(uri), *tree, support::paths::char_count(instance_name), std::nullopt, types,
                    {}};
    walk(tree->children, ctx, out);
  }
}

// The token at a position: a statement's key, a statement's value, or a value without key.
struct TokenAt {
  const parser::Entry* entry = nullptr;
  const parser::BareValue* bare = nullptr;
  bool on_key = false;
};

bool holds(parser::Position start, parser::Position end, parser::Position at) { return start <= at && at <= end; }

std::optional<TokenAt> token_at(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                const string_table::StringTable& strings, parser::Position at) {
  for (const auto& child : children) {
    if (child.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(child);
      if (!holds(bare.start, bare.end, at)) continue;
      // A block without a key holds statements as a keyed block does.
      if (std::holds_alternative<parser::Block>(bare.value)) return token_at(file.block(bare.value), file, strings, at);
      return TokenAt{nullptr, &bare, false};
    }
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(child);
    if (!holds(entry.start, entry.value_end, at)) continue;
    if (const auto key = string_table::resolve(strings, entry.key.exact)) {
      if (holds(entry.start, name_at(entry.start, 0, support::paths::char_count(*key)).end, at)) {
        return TokenAt{&entry, nullptr, true};
      }
    }
    if (std::holds_alternative<parser::Block>(entry.value)) return token_at(file.block(entry.value), file, strings, at);
    if (holds(entry.value_start, entry.value_end, at)) return TokenAt{&entry, nullptr, false};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<UsedEntity> key_use_at(const parser::Entry& entry, const parser::ParsedFile& file, std::string_view path,
                                     const rules::RuleSet& rules, const string_table::StringTable& strings,
                                     const info::DerivedIndex& derived, const index::type_index::TypeIndex& types) {
  const auto key = string_table::resolve(strings, entry.key.exact);
  if (!key) return std::nullopt;
  const auto index = static_cast<std::uint32_t>(&entry - file.entries.data());
  std::optional<FileRuleWalk> walked;
  const auto& templates = derived.name_templates;
  for (std::size_t t = 0; t < templates.size(); ++t) {
    const info::NameTemplate& tmpl = templates[t];
    const auto middle = info::references::template_middle(*key, tmpl);
    if (!middle || !types.has_instance_ci(tmpl.type_name, *middle)) continue;
    if (!walked) walked = walk_file_rules(file, path, rules, strings, derived, &types);
    if (!walked->keys.allows(index, t)) continue;
    // A key that defines an instance (of any type) is no use.
    for (const auto& [type_key, found] : index::collect::collect_type_instances(rules, file, path, strings)) {
      for (const auto& instance : found) {
        if (instance.line == entry.start.line && instance.column == entry.start.column) return std::nullopt;
      }
    }
    return UsedEntity{tmpl.type_name, std::string(*middle)};
  }
  return std::nullopt;
}

std::optional<UsedEntity> value_use_at(const parser::Value& value, parser::Position start,
                                       const parser::ParsedFile& file, std::string_view path,
                                       const rules::RuleSet& rules, const string_table::StringTable& strings,
                                       const info::KeyTypeIndex& key_types,
                                       const index::type_index::TypeIndex& types) {
  const auto text = value_text(value, strings);
  if (!text) return std::nullopt;
  const bool quoted = text->size() > 1 && text->front() == '"' && text->back() == '"';
  const std::string_view name = quoted ? std::string_view(*text).substr(1, text->size() - 2) : std::string_view(*text);
  if (name.empty()) return std::nullopt;
  std::vector<info::FileReference> found;
  info::references::collect_rule_walk_references(file, strings, key_types, rules, path, found, &types);
  for (const auto& reference : found) {
    if (reference.full_range.start != start || !support::ascii_iequals(reference.name, name)) continue;
    const std::string_view type = reference.type.view();
    return UsedEntity{std::string(type.substr(0, type.find('.'))), std::string(name)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<UsedEntity> entity_use_at(const parser::ParsedFile& file, std::string_view path,
                                        const rules::RuleSet& rules, const string_table::StringTable& strings,
                                        const info::DerivedIndex& derived,
                                        const index::type_index::TypeIndex& types, parser::Position at) {
  const auto token = token_at(file.children, file, strings, at);
  if (!token) return std::nullopt;
  const auto& key_types = derived.key_types;
  if (token->bare != nullptr)
    return value_use_at(token->bare->value, token->bare->start, file, path, rules, strings, key_types, types);
  if (token->on_key) return key_use_at(*token->entry, file, path, rules, strings, derived, types);
  return value_use_at(token->entry->value, token->entry->start, file, path, rules, strings, key_types, types);
}

std::vector<UseSite> collect_use_sites(std::string_view type_name, std::string_view instance_name,
                                       const UseSiteFiles& files, const rules::RuleSet& rules,
                                       const info::DerivedIndex& derived, std::optional<std::string_view> root,
                                       const string_table::StringTable& strings,
                                       std::span<const SiteRecord> definitions,
                                       std::span<const FileDefinitionStarts> other_definitions,
                                       const index::type_index::TypeIndex* types) {
  UseSiteSink out;
  walk_files(type_name, instance_name, files, rules, derived, root, strings,
             DefinitionStarts(definitions, other_definitions), types, out);
  return std::move(out.sites);
}

}  // namespace qelvok::analysis::navigation
