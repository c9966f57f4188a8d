#include "analysis/index_update.hpp"

#include "support/text.hpp"

#include <utility>

#include "index/instance_entry.hpp"
#include "support/hash.hpp"
#include "validation/file_type.hpp"

namespace qelvok::analysis {
namespace {

std::uint64_t instance_digest(std::string_view type, std::string_view name, std::uint32_t line, std::uint16_t column) {
  std::uint64_t hash = support::fnv1a64(type);
  hash = support::fnv1a64("\xFF", hash);
  hash = support::fnv1a64(name, hash);
  const std::string position = "\xFF" + std::to_string(line) + ":" + std::to_string(column);
  return support::fnv1a64(position, hash);
}

}  // namespace

FileCollection collect_file(const rules::RuleSet& rules, const parser::ParsedFile& tree, std::string_view relative_path,
                            const string_table::StringTable& strings) {
  FileCollection out;
  validation::subtype::InstanceCollector collector{&rules, &tree, &strings, &out.subtypes};
  for (const validation::resolve::TypeMatch& match : validation::resolve::types_for_path(relative_path, rules.types)) {
    const rules::TypeDefinition& type = *match.type;
    if (type.type_per_file) continue;  // whole-file instances come with the workspace-info extraction
    index::collect::VisitOutput visit;
    if (!type.subtypes.empty()) visit.callback = validation::subtype::instance_callback(collector);
    for (const parser::ChildRef child : tree.children) {
      if (child.kind != parser::ChildKind::Entry) continue;
      index::collect::visit_entry(type, type.skip_root_key, child, tree, strings, visit);
    }
    if (visit.found.empty()) continue;
    auto& list = out.instances[type.name];
    list.insert(list.end(), std::make_move_iterator(visit.found.begin()), std::make_move_iterator(visit.found.end()));
  }
  return out;
}

void integrate_file(info::WorkspaceInfo& info, std::string_view uri, FileCollection collection, bool uncounted) {
  info::FileInfo record;
  for (const auto& [type, list] : collection.instances) {
    for (const auto& found : list) {
      record.instance_names.insert(support::ascii_lower(std::string_view(found.name)));
      record.instances_digest += instance_digest(type, found.name, 0, 0);
    }
  }
  auto& index = info.type_index.make_mut();
  index.merge_file(uri, std::move(collection.instances), uncounted);
  if (!collection.subtypes.instances.empty()) index.merge_file(uri, std::move(collection.subtypes.instances), uncounted);
  if (!collection.subtypes.records.links.empty() || !collection.subtypes.records.prefixes.empty()) {
    index.merge_file_records(uri, std::move(collection.subtypes.records));
  }
  info.files.insert_or_assign(std::string(uri), std::move(record));
}

NameHashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri) {
  NameHashSet out;
  auto it = info.files.find(uri);
  if (it == info.files.end()) return out;
  for (const auto& name : it->second.instance_names) out.insert(case_insensitive_hash(name));
  return out;
}

std::uint64_t reference_fingerprint(const info::WorkspaceInfo& info, std::string_view uri) {
  std::uint64_t sum = 0;
  for (const auto& item : info.type_index.get().instances_in_file(uri)) {
    if (item.instance == nullptr) continue;
    sum += instance_digest(item.type_key, item.instance->name, item.instance->line, item.instance->column);
  }
  return sum;
}

std::vector<ReferenceRecord> references_in_file(const info::WorkspaceInfo&, std::string_view) { return {}; }

}  // namespace qelvok::analysis
