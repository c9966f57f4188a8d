#include "analysis/navigation/use_sites.hpp"

#include <algorithm>
#include <variant>

#include "index/collect.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// The sites found, in walk order.
struct UseSiteSink {
  std::vector<UseSite> sites;
  void offer(const std::shared_ptr<const std::string>& uri, info::Range range, info::Range name_range) {
    sites.push_back(UseSite{uri, range, name_range});
  }
};

struct WalkContext {
  std::string_view type_name;
  std::string_view instance_name;
  const std::shared_ptr<const std::string>& uri;
  std::string path;
  const rules::RuleSet& rules;
  const string_table::StringTable& strings;
  const std::vector<info::NameTemplate>& templates;
  const std::vector<SiteRecord>& definitions;
  const parser::ParsedFile& file;
  std::uint32_t name_width;  // the instance name's characters
  std::optional<std::vector<info::Range>> reference_ranges;
};

// The name's own range: `before` characters on from `start`, `width` characters wide (columns
// saturate).
info::Range name_at(parser::Position start, std::uint32_t before, std::uint32_t width) {
  const auto column = [](std::uint32_t c) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(c, parser::kMaxColumn));
  };
  const std::uint32_t first = start.column + before;
  return info::Range{{start.line, column(first)}, {start.line, column(first + width)}};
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
  const auto text = value_text(value, ctx.strings);
  if (!text) return;
  const bool quoted = text->size() > 1 && text->front() == '"' && text->back() == '"';
  const std::string_view compared = quoted ? std::string_view(*text).substr(1, text->size() - 2) : std::string_view(*text);
  if (!support::ascii_iequals(compared, ctx.instance_name)) return;
  if (!ctx.reference_ranges) {
    ctx.reference_ranges = info::references::reference_ranges(ctx.file, ctx.strings, ctx.rules, ctx.path,
                                                              ctx.type_name, ctx.instance_name);
  }
  for (const auto& range : *ctx.reference_ranges) {
    if (range.start != start) continue;
    out.offer(ctx.uri, statement, name_at(value_start, quoted ? 1 : 0, ctx.name_width));
    return;
  }
}

void walk(std::span<const parser::ChildRef> children, WalkContext& ctx, UseSiteSink& out) {
  for (const auto& child : children) {
    if (child.kind == parser::ChildKind::BareValue) {
      // A value in a block the rules type as a list of the entity's type (`events = { name }`).
      const parser::BareValue& bare = ctx.file.bare_value(child);
      offer_value_use(bare.value, bare.start, bare.start, info::Range{bare.start, bare.end}, ctx, out);
      continue;
    }
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = ctx.file.entry(child);
    const info::Range statement{entry.start, entry.value_end};
    offer_value_use(entry.value, entry.start, entry.value_start, statement, ctx, out);
    bool at_definition = false;
    for (const auto& definition : ctx.definitions) {
      if (definition.file == *ctx.uri && definition.range.start == entry.start) {
        at_definition = true;
        break;
      }
    }
    if (!at_definition) {
      if (const auto key = string_table::resolve(ctx.strings, entry.key.exact)) {
        // A quoted key names what it spells inside its quotes.
        const auto name = info::references::key_name(*key);
        if (const auto offset =
                info::references::name_template_offset(ctx.templates, ctx.type_name, ctx.instance_name, name.text)) {
          const auto prefix = support::paths::char_count(name.text.substr(0, *offset));
          out.offer(ctx.uri, statement, name_at(entry.start, name.offset + prefix, ctx.name_width));
        }
      }
    }
    if (std::holds_alternative<parser::Block>(entry.value)) walk(ctx.file.block(entry.value), ctx, out);
  }
}

void walk_files(std::string_view type_name, std::string_view instance_name, const UseSiteFiles& files,
                const rules::RuleSet& rules, std::optional<std::string_view> root,
                const string_table::StringTable& strings, const std::vector<SiteRecord>& definitions,
                UseSiteSink& out) {
  const auto templates = info::references::collect_name_templates(rules);
  for (const auto& [uri, tree] : files) {
    if (!tree) continue;
    const string_table::StringTable table{strings.shards, strings.registry, tree->overlay};
    const auto shared_uri = std::make_shared<const std::string>(uri);
    WalkContext ctx{type_name, instance_name, shared_uri, support::paths::root_relative_text(uri, root), rules, table,
                    templates, definitions, *tree, support::paths::char_count(instance_name), std::nullopt};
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
      if (holds(bare.start, bare.end, at)) return TokenAt{nullptr, &bare, false};
      continue;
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
                                     std::span<const info::NameTemplate> templates,
                                     const index::type_index::TypeIndex& types) {
  const auto key = string_table::resolve(strings, entry.key.exact);
  if (!key) return std::nullopt;
  const std::string_view text = info::references::key_name(*key).text;
  for (const auto& tmpl : templates) {
    if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size()) continue;
    if (!text.starts_with(tmpl.prefix) || !text.ends_with(tmpl.suffix)) continue;
    const std::string_view middle = text.substr(tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size());
    if (!types.has_instance_ci(tmpl.type_name, middle)) continue;
    // A key that defines an instance (of any type) is no use.
    for (const auto& [type_key, found] : index::collect::collect_type_instances(rules, file, path, strings)) {
      for (const auto& instance : found) {
        if (instance.line == entry.start.line && instance.column == entry.start.column) return std::nullopt;
      }
    }
    return UsedEntity{tmpl.type_name, std::string(middle)};
  }
  return std::nullopt;
}

std::optional<UsedEntity> value_use_at(const parser::Value& value, parser::Position start,
                                       const parser::ParsedFile& file, std::string_view path,
                                       const rules::RuleSet& rules, const string_table::StringTable& strings,
                                       const info::KeyTypeIndex& key_types) {
  const auto text = value_text(value, strings);
  if (!text) return std::nullopt;
  const bool quoted = text->size() > 1 && text->front() == '"' && text->back() == '"';
  const std::string_view name = quoted ? std::string_view(*text).substr(1, text->size() - 2) : std::string_view(*text);
  if (name.empty()) return std::nullopt;
  std::vector<info::FileReference> found;
  info::references::collect_rule_walk_references(file, strings, key_types, rules, path, found);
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
                                        const info::KeyTypeIndex& key_types,
                                        std::span<const info::NameTemplate> templates,
                                        const index::type_index::TypeIndex& types, parser::Position at) {
  const auto token = token_at(file.children, file, strings, at);
  if (!token) return std::nullopt;
  if (token->bare != nullptr) return value_use_at(token->bare->value, token->bare->start, file, path, rules, strings, key_types);
  if (token->on_key) return key_use_at(*token->entry, file, path, rules, strings, templates, types);
  return value_use_at(token->entry->value, token->entry->start, file, path, rules, strings, key_types);
}

std::vector<UseSite> collect_use_sites(std::string_view type_name, std::string_view instance_name,
                                       const UseSiteFiles& files, const rules::RuleSet& rules,
                                       std::optional<std::string_view> root, const string_table::StringTable& strings,
                                       const std::vector<SiteRecord>& definitions) {
  UseSiteSink out;
  walk_files(type_name, instance_name, files, rules, root, strings, definitions, out);
  return std::move(out.sites);
}

}  // namespace qelvok::analysis::navigation
