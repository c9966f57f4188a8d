#include "analysis/navigation/use_sites.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::navigation {

namespace {

// Every site offered is counted; only the first `limit` are kept.
struct UseSiteSink {
  std::uint64_t limit = 0;
  BoundedUseSites sites;
  void offer(const std::shared_ptr<const std::string>& uri, info::Range range, info::Range name_range) {
    ++sites.total;
    if (sites.kept.size() < limit) sites.kept.push_back(UseSite{uri, range, name_range});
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

std::optional<std::string> value_text(const parser::Entry& entry, const string_table::StringTable& strings) {
  if (const auto* token = std::get_if<parser::Token>(&entry.value)) return string_table::resolve(strings, token->text.exact);
  if (const auto* quoted = std::get_if<parser::Quoted>(&entry.value)) {
    return string_table::resolve(strings, quoted->text.exact);
  }
  return std::nullopt;
}

void walk(std::span<const parser::ChildRef> children, WalkContext& ctx, UseSiteSink& out) {
  for (const auto& child : children) {
    if (child.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = ctx.file.entry(child);
    const info::Range statement{entry.start, entry.value_end};
    if (const auto text = value_text(entry, ctx.strings)) {
      const bool quoted = text->size() > 1 && text->front() == '"' && text->back() == '"';
      const std::string_view compared = quoted ? std::string_view(*text).substr(1, text->size() - 2) : std::string_view(*text);
      if (support::ascii_iequals(compared, ctx.instance_name)) {
        if (!ctx.reference_ranges) {
          ctx.reference_ranges = info::references::reference_ranges(ctx.file, ctx.strings, ctx.rules, ctx.path,
                                                                    ctx.type_name, ctx.instance_name);
        }
        for (const auto& range : *ctx.reference_ranges) {
          if (range.start != entry.start) continue;
          out.offer(ctx.uri, statement, name_at(entry.value_start, quoted ? 1 : 0, ctx.name_width));
          break;
        }
      }
    }
    bool at_definition = false;
    for (const auto& definition : ctx.definitions) {
      if (definition.file == *ctx.uri && definition.range.start == entry.start) {
        at_definition = true;
        break;
      }
    }
    if (!at_definition) {
      if (const auto key = string_table::resolve(ctx.strings, entry.key.exact)) {
        if (const auto offset =
                info::references::name_template_offset(ctx.templates, ctx.type_name, ctx.instance_name, *key)) {
          const auto prefix = support::paths::char_count(std::string_view(*key).substr(0, *offset));
          out.offer(ctx.uri, statement, name_at(entry.start, prefix, ctx.name_width));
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

}  // namespace

std::vector<UseSite> collect_use_sites(std::string_view type_name, std::string_view instance_name,
                                       const UseSiteFiles& files, const rules::RuleSet& rules,
                                       std::optional<std::string_view> root, const string_table::StringTable& strings,
                                       const std::vector<SiteRecord>& definitions) {
  UseSiteSink out{std::numeric_limits<std::uint64_t>::max(), {}};
  walk_files(type_name, instance_name, files, rules, root, strings, definitions, out);
  return std::move(out.sites.kept);
}

BoundedUseSites collect_use_sites_within(std::string_view type_name, std::string_view instance_name,
                                         const UseSiteFiles& files, const rules::RuleSet& rules,
                                         std::optional<std::string_view> root,
                                         const string_table::StringTable& strings,
                                         const std::vector<SiteRecord>& definitions, std::uint64_t limit) {
  UseSiteSink out{limit, {}};
  walk_files(type_name, instance_name, files, rules, root, strings, definitions, out);
  return std::move(out.sites);
}

}  // namespace qelvok::analysis::navigation
