// File info extraction: everything one parsed file contributes, without touching shared state.
#include <algorithm>
#include <iterator>

#include "index/collect.hpp"
#include "index/dynamic_values.hpp"
#include "info/references.hpp"
#include "info/workspace_info.hpp"
#include "validation/subtype_matching.hpp"

namespace qelvok::info {

namespace {

constexpr std::string_view kEventTargetPrefix = "event_target:";

Range statement_range(const parser::Entry& entry) { return Range{entry.start, entry.after}; }

TemplateCandidateMap template_candidates(const std::vector<NameToken>& tokens, const SharedText& file,
                                         std::span<const NameTemplate> templates,
                                         std::span<const SharedText> type_names) {
  TemplateCandidateMap candidates;
  if (templates.empty()) return candidates;
  // The tokens grouped by text, keyed by views of their texts: the same hashes and insertions as
  // a map of copies, so the groups (and the candidates made from them) come in the same order. A
  // group holds its first and last token; each token links to the next of its group.
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  struct Chain {
    std::uint64_t first = kNone;
    std::uint64_t last = kNone;
    std::uint64_t count = 0;
  };
  boost::unordered_flat_map<std::string_view, Chain, support::TextHash, support::TextEqual> groups;
  std::vector<std::uint64_t> next(tokens.size(), kNone);
  for (std::uint64_t i = 0; i < tokens.size(); ++i) {
    Chain& chain = groups[std::string_view(tokens[i].text)];
    if (chain.first == kNone) {
      chain.first = i;
    } else {
      next[chain.last] = i;
    }
    chain.last = i;
    ++chain.count;
  }
  for (const auto& [text, chain] : groups) {
    // Templates of the same prefix and suffix share the middle: it is lower-cased (and its key
    // text made) once.
    std::string_view lowered_middle;
    SharedText lower;
    for (std::uint64_t t = 0; t < templates.size(); ++t) {
      const NameTemplate& tmpl = templates[t];
      if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size()) continue;
      if (!text.starts_with(tmpl.prefix) || !text.ends_with(tmpl.suffix)) continue;
      const std::string_view middle = text.substr(
          tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size());
      if (middle.data() != lowered_middle.data() || middle.size() != lowered_middle.size()) {
        lower = SharedText(index::LowerName(middle).view());
        lowered_middle = middle;
      }
      auto& list = candidates[t < type_names.size() ? TemplateKey{type_names[t], lower}
                                                    : TemplateKey{tmpl.type_name, lower.view()}];
      list.reserve(list.size() + chain.count);
      for (std::uint64_t token = chain.first; token != kNone; token = next[token])
        list.push_back(TemplateCandidate{file, token, t});
    }
  }
  for (auto& [key, list] : candidates) {
    if (list.size() < 2) continue;
    std::sort(list.begin(), list.end(), [](const TemplateCandidate& a, const TemplateCandidate& b) {
      return a.token != b.token ? a.token < b.token : a.template_ < b.template_;
    });
  }
  return candidates;
}

// The name tokens a walk of the event targets collects on the way (each key is looked at once).
struct TokenSink {
  const support::TextSet& key_names;
  std::vector<NameToken>& tokens;
};

void walk_event_targets(parser::ChildRef child, const parser::ParsedFile& parsed, const string_table::StringTable& table,
                        const rules::RuleSet& rules, FileInfo& out, TokenSink* sink) {
  if (child.kind != parser::ChildKind::Entry) return;
  const parser::Entry& entry = parsed.entry(child);
  std::string key_spare;
  const std::optional<std::string_view> resolved = index::text_view(table, entry.key.exact, key_spare);
  const std::string_view key = resolved.value_or(std::string_view());
  if (sink != nullptr && resolved) references::add_name_token(entry, key, sink->key_names, sink->tokens);
  const Range range = statement_range(entry);
  const auto* block = std::get_if<parser::Block>(&entry.value);
  if (block != nullptr && !rules.types.empty() && rules.type_indices.contains(key))
    out.type_defs[std::string(key)].push_back(range);
  // Only a token or a quoted text can be written <name>: other values never start with '<'.
  {
    std::string value_spare;
    std::string_view text;
    if (const auto* token = std::get_if<parser::Token>(&entry.value))
      text = index::text_view(table, token->text.exact, value_spare).value_or(std::string_view());
    else if (const auto* quoted = std::get_if<parser::Quoted>(&entry.value))
      text = index::text_view(table, quoted->text.exact, value_spare).value_or(std::string_view());
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
      out.bracketed_names[std::string(text.substr(1, text.size() - 2))].push_back(range);
  }
  if (block != nullptr)
    for (const parser::ChildRef& inner : parsed.block(*block)) walk_event_targets(inner, parsed, table, rules, out, sink);
  if (key.size() > kEventTargetPrefix.size() && key.starts_with(kEventTargetPrefix))
    out.event_target_names.insert(std::string(key.substr(kEventTargetPrefix.size())));
  if (key == "save_event_target_as" || key == "save_global_event_target_as") {
    std::string text = index::type_index::value_to_string(entry.value, table);
    if (!text.empty())
      out.event_target_saves.push_back(EventTargetSave{std::move(text), range, key == "save_global_event_target_as"});
  }
  if (key == "inline_script" && block != nullptr) {
    for (const parser::ChildRef& inner : parsed.block(*block)) {
      if (inner.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& script = parsed.entry(inner);
      const bool is_script = string_table::with_text(table, script.key.exact, [](std::string_view k) {
                               return k == "script";
                             }).value_or(false);
      if (!is_script) continue;
      std::string name = index::type_index::value_to_string(script.value, table);
      if (!name.empty()) out.inline_scripts.insert_or_assign(std::move(name), statement_range(script));
    }
  }
  if (!key.empty() && key.front() == '@') out.name_positions.insert_or_assign(std::string(key), range);
}

}  // namespace

void collect_event_targets(parser::ChildRef child, const parser::ParsedFile& parsed,
                           const string_table::StringTable& table, const rules::RuleSet& rules, FileInfo& out) {
  walk_event_targets(child, parsed, table, rules, out, nullptr);
}

FileInfoUpdate extract_file_info(std::shared_ptr<const DerivedIndex> derived, std::string_view file,
                                 const parser::ParsedFile& parsed, const string_table::StringTable& table,
                                 const rules::RuleSet& rules, std::string_view path,
                                 index::collect::FileTypeCollection types) {
  FileInfoUpdate update;
  FileInfo& info = update.info;
  // The event targets and, on the same walk, the name tokens. The tokens are gathered in this
  // thread's list and moved into one of their exact size: the record keeps them as long as the
  // file is indexed.
  thread_local std::vector<NameToken> gathered;
  gathered.clear();
  TokenSink sink{derived->key_names, gathered};
  for (const parser::ChildRef& child : parsed.children) walk_event_targets(child, parsed, table, rules, info, &sink);
  std::vector<NameToken> tokens(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
  gathered.clear();
  if (gathered.capacity() > (1u << 16)) std::vector<NameToken>().swap(gathered);
  index::collect::CollectedValues values =
      index::collect::collect_values(parsed, rules, table, derived->variable_writers.get());
  update.dynamic_values = index::dynamic_values::collect_file_dynamic_values(rules, parsed, path, table);
  update.scripted_loc_names = index::collect::collect_scripted_loc(parsed, path, table);
  update.scripted_gui_names = index::collect::collect_scripted_guis(parsed, path, table);
  for (const std::string& name : update.scripted_loc_names)
    info.names_digest += index::collect::names_digest({"l", index::ascii_lower(name)});
  for (const std::string& name : update.scripted_gui_names)
    info.names_digest += index::collect::names_digest({"g", index::ascii_lower(name)});
  info.instances_digest = index::collect::map_digest(types.instances);
  for (const auto& [type, list] : types.instances)
    for (const index::type_index::FoundInstance& found : list) info.instance_names.insert(index::ascii_lower(found.name));

  std::vector<VariableItem> scripted;
  scripted.reserve(info.name_positions.size());
  for (const auto& [name, range] : info.name_positions)
    scripted.push_back(VariableItem{name, std::nullopt, std::nullopt, range.start, range.end});
  info.variables = index::variables::collect_variables(rules, parsed, path, table, std::move(scripted));
  if (!values.items.empty()) {
    auto& list = info.variables["variable"];
    for (VariableItem& item : values.items) list.push_back(std::move(item));
  }
  for (const auto& [kind, items] : info.variables)
    for (const VariableItem& item : items) info.name_positions.insert_or_assign(item.name, Range{item.start, item.end});
  for (const EventTargetSave& save : info.event_target_saves) info.event_target_names.insert(save.name);

  if (!derived->key_types.empty())
    references::collect_rule_walk_references(parsed, table, derived->key_types, rules, path, update.references);
  update.templates.file = SharedText(file);
  update.templates.candidates = template_candidates(tokens, update.templates.file, derived->name_templates,
                                                   derived->name_template_types);
  update.templates.tokens = std::move(tokens);

  update.file = std::string(file);
  update.type_records.links = std::move(types.hook_records);
  update.type_records.prefixes = std::move(types.archetypes);
  update.derived = std::move(derived);
  update.instances = std::move(types.instances);
  update.subtype_instances = std::move(types.subtype_instances);
  update.value_set_values = std::move(values.members);
  return update;
}

void subtype_hook(const rules::RuleSet& rules, const parser::ParsedFile& file,
                  const index::collect::InstanceContext& instance, const string_table::StringTable& table,
                  index::collect::FileTypeCollection& collection) {
  validation::subtype::SubtypeCollection found;
  found.instances = std::move(collection.subtype_instances);
  found.records.links = std::move(collection.hook_records);
  validation::subtype::collect_instance_subtypes(rules, file, instance, table, found);
  collection.subtype_instances = std::move(found.instances);
  collection.hook_records = std::move(found.records.links);
}

index::collect::FileTypeCollection collect_file_types(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                      std::string_view path,
                                                      const string_table::StringTable& table) {
  return index::collect::collect_file_types(rules, file, path, table, &subtype_hook);
}

}  // namespace qelvok::info
