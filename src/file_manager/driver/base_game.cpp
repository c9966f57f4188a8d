/*
 * Turns the base game's script files into one type index and gathers the lists stored beside it.
 * An acquire run lists and filters the files, parses them in parallel, collects one record per
 * file in parallel, and only then merges the records on the calling thread. The workers share two
 * atomics, the bytes used and an incomplete flag, and the flag has to be read after parsing and
 * before the cache is pruned or anything is merged. The payload lists are built later from a
 * finished index plus a second discovery over the whole root, so they need the merged index as
 * input.
 */
#include "file_manager/driver/base_game.hpp"

#include <atomic>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "file_manager/driver/collect.hpp"
#include "index/type_index_pairs.hpp"
#include "index/vanilla_cache.hpp"
#include "support/text.hpp"

namespace qelvok::file_manager::driver {

namespace fs = std::filesystem;
namespace ti = index::type_index;

namespace {

// The empty set is a function-local static, so the returned reference stays valid after the call.
// When rules are given, the reference lives only as long as the caller's shared pointer keeps
// them.
const rules::RuleSet& rules_or_empty(const std::shared_ptr<const rules::RuleSet>& rules) {
  static const rules::RuleSet empty;
  return rules ? *rules : empty;
}

// Consumes the source: it is left with an empty tree and empty paths. The hook decides between two
// collectors, and only the hook path fills subtype instances, links and prefixes.
FileIndexRecord collect_one(ParsedSource& source, const rules::RuleSet& rules, const string_table::StringTable& strings,
                            const support::TextSet& variable_writers, index::collect::SubtypeHook hook) {
  FileIndexRecord record;
  record.key = path_key(source.path);
  const std::string_view relative = source.rel_path;
  const parser::ParsedFile& tree = source.tree;
  if (hook != nullptr) {
    auto types = index::collect::collect_file_types(rules, tree, relative, strings, hook);
    record.instances = std::move(types.instances);
    record.subtype_instances = std::move(types.subtype_instances);
    record.records.links = std::move(types.hook_records);
    record.records.prefixes = std::move(types.archetypes);
  } else {
    record.instances = index::collect::collect_type_instances(rules, tree, relative, strings);
  }
  // An empty writer set is passed as a null pointer, so the collector is told there is no set
  // rather than given one without entries.
  auto values = index::collect::collect_values(tree, rules, strings, variable_writers.empty() ? nullptr : &variable_writers);
  record.variables.reserve(values.items.size());
  for (auto& item : values.items) record.variables.push_back(std::move(item.name));
  record.value_set_values = std::move(values.members);
  record.complex_enum_values = index::dynamic_values::collect_file_dynamic_values(rules, tree, relative, strings);
  record.scripted_loc = index::collect::collect_scripted_loc(tree, relative, strings);
  record.scripted_guis = index::collect::collect_scripted_guis(tree, relative, strings);
  // The resets come last because `tree` and `relative` refer into `source`, and every collector
  // above reads through them. Dropping the tree here keeps the trees of finished files from piling
  // up until the whole batch is done.
  source.tree = parser::ParsedFile{};
  source.path = fs::path();
  source.rel_path = std::string();
  return record;
}

// Copies each name out as its own string and drops its count, so the list does not depend on the
// registry's lifetime.
std::vector<std::string> registry_names(const ti::NameRegistry& registry) {
  std::vector<std::string> out;
  out.reserve(registry.names.size());
  for (const auto& [name, count] : registry.names.counts) out.emplace_back(name.view());
  return out;
}

}  // namespace

std::vector<FileIndexRecord> collect_file_indexes_parallel(std::vector<ParsedSource> sources,
                                                           const rules::RuleSet& rules,
                                                           const string_table::StringTable& strings,
                                                           const support::TextSet& variable_writers,
                                                           index::collect::SubtypeHook hook) {
  // One slot per file is made up front. Each index is written by a single task, so no lock is
  // needed and the records keep the input order however the tasks are scheduled.
  std::vector<FileIndexRecord> records(sources.size());
  // A grain size of 1 lets the range split down to single files, so one large file need not hold
  // back its neighbours.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        records[i] = collect_one(sources[i], rules, strings, variable_writers, hook);
                    });
  return records;
}

Result<ti::TypeIndex> acquire_base_game_scripts(const AcquireInputs& inputs) {
  const rules::RuleSet& rules = rules_or_empty(inputs.rules);
  ScanSettings settings = root_scan_settings(inputs.base_dir);
  apply_rule_folders(settings, rules.folders);
  auto listed = collect_script_files(settings);
  if (!listed) return std::move(listed).error();

  std::vector<ScriptFile> files = std::move(listed).value();
  // Shadowed files are dropped before parsing, so they use none of the byte budget and cannot make
  // the run incomplete.
  if (inputs.shadow != nullptr) {
    std::erase_if(files, [&](const ScriptFile& file) { return inputs.shadow->contains(file.rel_path); });
  }

  // Both atomics are handed to the parser by address and live on this stack frame, so parsing has
  // to be over before the function returns.
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> incomplete{false};
  ParseInputs parse;
  parse.strings = inputs.strings;
  parse.cache = inputs.cache;
  parse.budget = ReadBudget{&used, &incomplete, settings.max_file_size, settings.max_total_bytes};
  parse.incomplete = &incomplete;
  std::vector<ParsedSource> parsed = parse_files_parallel(std::move(files), parse);
  if (incomplete.load()) return FileScanError::io(std::string(kAcquisitionIncomplete));

  // The exchange reads and clears the written flag in one step, so a handle without new writes is
  // not pruned again. An incomplete run returns above without touching the flag, which leaves the
  // prune to a later complete run on the same handle.
  if (ParseCacheHandle* cache = inputs.cache; cache != nullptr && cache->written.exchange(false)) {
    if (cache->ops != nullptr && cache->ops->prune) cache->ops->prune(cache->root, cache->signature);
  }

  std::vector<FileIndexRecord> records =
      collect_file_indexes_parallel(std::move(parsed), rules, inputs.strings, inputs.variable_writers, inputs.hook);

  ti::TypeIndex index = ti::new_index();
  // The merge is serial and follows list order, so the result does not depend on which worker
  // finished first.
  for (FileIndexRecord& record : records) {
    index.merge(record.key, std::move(record.instances));
    if (!record.subtype_instances.empty()) index.merge(record.key, std::move(record.subtype_instances));
    index.merge_file_records(record.key, std::move(record.records));
    for (const auto& name : record.variables) ti::add_variable(index.variables, name);
    ti::replace_file_values(index.dynamic_values, record.key, std::move(record.complex_enum_values));
    ti::replace_file_values(index.value_set_values, record.key, std::move(record.value_set_values));
    ti::replace_file_names(index.scripted_loc_names, record.key, record.scripted_loc);
    ti::replace_file_names(index.scripted_gui_names, record.key, record.scripted_guis);
    // Frees what is left of the record at once, so the records shrink while the index grows.
    record = FileIndexRecord{};
  }
  // Runs once after the loop, when the instances of all files are present to derive from.
  index.add_derived_instances();
  return index;
}

Result<ti::TypeIndex> acquire_base_game_scripts_cached(AcquireInputs inputs, const ParseCacheOps& ops,
                                                       const fs::path& cache_root, std::string_view signature_bytes) {
  // The handle is owned here and outlives the call below, which only borrows the pointer. `inputs`
  // is taken by value so that setting its cache does not change the caller's copy.
  std::unique_ptr<ParseCacheHandle> cache = open_parse_cache(ops, cache_root, signature_bytes, inputs.base_dir);
  inputs.cache = cache.get();
  return acquire_base_game_scripts(inputs);
}

// With a fingerprint F, an empty list gives F alone, and a non-empty one gives F, "|" and then
// "rp:" with its 16 digits. Changing the replace paths therefore changes the identity even when
// install and rules stay the same.
std::string base_game_identity(const fs::path& base_dir, const rules::RuleSet& rules,
                               std::span<const std::string> replace_paths) {
  std::string identity = index::vanilla_cache::cache_fingerprint(base_dir, rules);
  if (!replace_paths.empty()) {
    identity += '|';
    identity += replace_paths_fingerprint(replace_paths);
  }
  return identity;
}

Result<index::vanilla_cache::BaseGamePayloadLists> base_game_payload_lists(const fs::path& base_dir,
                                                                          const ti::TypeIndex& merged,
                                                                          const ShadowSet* shadow,
                                                                          const LocalisationKeysLoader& load_keys) {
  ScanSettings settings = default_scan_settings();
  settings.script_folders = {"."};
  apply_budget(settings, kBaseGameLocalisationBudget);
  auto discovered = collect_all_root_files(base_dir, settings, true);
  if (!discovered) return std::move(discovered).error();
  const std::vector<FoundFile>& found = discovered.value().files;

  index::vanilla_cache::BaseGamePayloadLists lists;
  std::vector<fs::path> localisation;
  support::TextSet seen;
  for (const FoundFile& file : found) {
    // A localisation file goes on to the file-key test as well, so it can land in both lists. The
    // two tests differ: this one may also compare canonical paths, the next looks only at the
    // relative path.
    if (file.kind == FileKind::Localisation && (shadow == nullptr || !is_shadowed_file(*shadow, base_dir, file.path)))
      localisation.push_back(file.path);
    if (shadow != nullptr && shadow->contains(file.rel_path)) continue;
    std::string lower = file.rel_path;
    support::ascii_lower_in_place(lower);
    // With "Common/A.txt" followed by "common/a.txt", the second insert finds the lower-cased key
    // and is skipped, so "Common/A.txt" is the one listed.
    if (seen.insert(std::move(lower)).second) lists.files.push_back(file.rel_path);
  }
  if (load_keys && !localisation.empty()) lists.loc_keys = load_keys(std::move(localisation), kBaseGameLocalisationBudget);

  lists.variables.reserve(merged.variables.workspace_variables.size());
  for (const auto& [name, count] : merged.variables.workspace_variables) lists.variables.push_back(name);
  lists.dynamic_values_first = ti::text_set_pairs(merged.dynamic_values.values);
  lists.dynamic_values_second = ti::text_set_pairs(merged.value_set_values.values);
  lists.names_first = registry_names(merged.scripted_loc_names);
  lists.names_second = registry_names(merged.scripted_gui_names);
  return lists;
}

}  // namespace qelvok::file_manager::driver
