/*
 * Moves one file's information into the workspace info in two stages and reads back what was
 * filed. Collecting or extracting needs only the rules, the tree and the strings, so it can happen
 * before the workspace info is changed. Filing then uses a prepared extraction if it still
 * matches, or has the rest extracted on the spot. The remaining functions derive hashes, a digest
 * and reference records, which are converted from the info layer's own types.
 */
#include "analysis/index_update.hpp"

#include <memory>
#include <string>
#include <utility>

namespace qelvok::analysis {
namespace {

ReferenceRange range_of(const info::Range& range) { return ReferenceRange{range.start, range.end}; }

}  // namespace

// Leaves `extracted` empty, which sends `integrate_file` down its slower path, where the collected
// types are used as they are.
FileCollection collect_file(const rules::RuleSet& rules, const parser::ParsedFile& tree, std::string_view relative_path,
                            const string_table::StringTable& strings) {
  return FileCollection{info::collect_file_types(rules, tree, relative_path, strings), std::nullopt};
}

// The instances are collected first and handed into the extraction, so `types` in the result stays
// empty. Code that needs the instances must look in `extracted`.
FileCollection extract_file(std::shared_ptr<const info::DerivedIndex> derived, const rules::RuleSet& rules,
                            const parser::ParsedFile& tree, std::string_view uri, std::string_view relative_path,
                            const string_table::StringTable& strings) {
  FileCollection out;
  out.extracted = info::extract_file_info(std::move(derived), uri, tree, strings, rules, relative_path,
                                          info::collect_file_types(rules, tree, relative_path, strings));
  return out;
}

void integrate_file(info::WorkspaceInfo& info, std::string_view uri, const parser::ParsedFile& tree,
                    std::string_view relative_path, const rules::RuleSet& rules,
                    const string_table::StringTable& strings, FileCollection collection, bool uncounted) {
  if (collection.extracted) {
    // Both checks matter: an extraction belongs to one uri and one derived index, and a rule
    // change between extraction and filing makes the second differ.
    if (collection.extracted->file == uri && collection.extracted->derived == info::derived_index(info, rules)) {
      info::integrate_file_info(info, std::move(*collection.extracted), uncounted);
      // Returning here keeps the file from being filed a second time by the update below.
      return;
    }
    // Made against other rules: its instances went into the extraction, so they are collected again.
    collection.types = info::collect_file_types(rules, tree, relative_path, strings);
  }
  // Reached with types from `collect_file`, or with types collected anew after an extraction was
  // turned down.
  info::update_file(info, uri, tree, strings, rules, relative_path, std::move(collection.types), uncounted);
}

// Names of all three groups share one set, so a variable and an instance whose names differ only
// in case leave a single hash.
NameHashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri) {
  NameHashSet out;
  const auto it = info.files.find(uri);
  if (it == info.files.end()) return out;
  const info::FileInfo& record = it->second;
  for (const auto& [kind, items] : record.variables)
    for (const auto& item : items) out.insert(case_insensitive_hash(item.name));
  for (const auto& name : record.event_target_names) out.insert(case_insensitive_hash(name));
  for (const auto& name : record.instance_names) out.insert(case_insensitive_hash(name));
  return out;
}

std::uint64_t reference_fingerprint(const info::WorkspaceInfo& info, std::string_view uri) {
  return info::type_fingerprint(info, uri);
}

namespace {

// Takes the found records by value so that their type and name strings can be moved out instead of
// copied.
std::vector<ReferenceRecord> records_of(std::vector<info::ReferenceRecord> found, std::string_view uri) {
  std::vector<ReferenceRecord> out;
  if (found.empty()) return out;
  out.reserve(found.size());
  // One shared string holds the uri for the whole list, so a file with many references stores it
  // once. The empty case returns earlier and allocates nothing.
  const auto file = std::make_shared<const std::string>(uri);
  for (info::ReferenceRecord& record : found) {
    out.push_back(ReferenceRecord{std::move(record.type), std::move(record.name), file, range_of(record.full_range),
                                  range_of(record.name_range), record.from_template});
  }
  return out;
}

}  // namespace

std::vector<ReferenceRecord> references_in_file(const info::WorkspaceInfo& info, std::string_view uri) {
  return records_of(info::references_in_file(info, uri), uri);
}

std::vector<ReferenceRecord> document_references(const info::WorkspaceInfo& info, std::string_view uri,
                                                 const parser::ParsedFile& tree, const string_table::StringTable& strings,
                                                 const rules::RuleSet& rules, std::string_view relative) {
  return records_of(info::collect_file_references(info, uri, tree, strings, rules, relative), uri);
}

}  // namespace qelvok::analysis
