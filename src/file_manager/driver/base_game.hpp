#pragma once
// The base game as the workspace sees it: its script files (less those a mod replaces) parsed
// through the parse cache and merged into one type index that holds only the base game's
// contributions, all or nothing; the identity under which such an index is cached; and the
// lists that travel with that index (localisation keys, file keys, variables, dynamic values,
// scripted-localisation and scripted-GUI names).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/descriptor.hpp"
#include "file_manager/driver/parse.hpp"
#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "index/collect.hpp"
#include "index/type_index.hpp"
#include "index/vanilla_cache.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::file_manager::driver {

inline constexpr std::string_view kAcquisitionIncomplete = "base-game script acquisition incomplete";

struct AcquireInputs {
  std::filesystem::path base_dir;
  std::shared_ptr<const rules::RuleSet> rules;  // none reads as an empty rule set
  string_table::StringTable strings;
  // Lower-cased names of the effects and triggers that write variables.
  support::TextSet variable_writers;
  // The subtype classifier; without one no subtype instances or link records are collected.
  index::collect::SubtypeHook hook = nullptr;
  ParseCacheHandle* cache = nullptr;  // optional
  const ShadowSet* shadow = nullptr;  // optional: files a mod provides or replaces
};

// What one parsed base-game file contributes; all recorded under `key`.
struct FileIndexRecord {
  std::string key;  // path_key of the file's full path
  index::type_index::RecordCollection records;
  std::vector<std::string> variables;
  std::vector<std::string> scripted_loc;
  index::type_index::TypeCollection instances;
  index::type_index::TypeCollection subtype_instances;
  index::type_index::FileValues complex_enum_values;
  index::type_index::FileValues value_set_values;
  std::vector<std::string> scripted_guis;
};

// Lists the base game's script files (the root walked whole when it is a script folder itself,
// through the rules' folders when one of them exists in it, else through the default folders),
// leaves out the shadowed ones, parses the rest in parallel and merges them file by file in list
// order. Any file not read (unreadable, over a cap or the byte budget, changed while read) fails
// the whole run with kAcquisitionIncomplete: nothing is merged and the cache is not pruned.
Result<index::type_index::TypeIndex> acquire_base_game_scripts(const AcquireInputs& inputs);

// The same through the parse cache below `cache_root`, opened with the signature of
// `signature_bytes` and the base-game directory; without a cache when it cannot be opened (after
// the "warn: parse cache unavailable at " line).
Result<index::type_index::TypeIndex> acquire_base_game_scripts_cached(AcquireInputs inputs, const ParseCacheOps& ops,
                                                                      const std::filesystem::path& cache_root,
                                                                      std::string_view signature_bytes);

// One record per parsed file, in input order; the trees are released as they are collected.
std::vector<FileIndexRecord> collect_file_indexes_parallel(std::vector<ParsedSource> sources,
                                                           const rules::RuleSet& rules,
                                                           const string_table::StringTable& strings,
                                                           const support::TextSet& variable_writers,
                                                           index::collect::SubtypeHook hook);

// The cache fingerprint of the install and rules, then "|" and the replace paths' fingerprint
// when the list is not empty.
std::string base_game_identity(const std::filesystem::path& base_dir, const rules::RuleSet& rules,
                               std::span<const std::string> replace_paths);

// Loads localisation files within a budget and gives their keys by language name. Supplied by
// the caller (the localisation library sits above this one).
using LocalisationKeysLoader =
    std::function<index::vanilla_cache::TextLists(std::vector<std::filesystem::path> paths, const ScanBudget& budget)>;

// The budget of the base game's localisation files: 100000 files, 2 GiB in all, 64 MiB each.
inline constexpr ScanBudget kBaseGameLocalisationBudget{100000, 0x80000000, 0x4000000};

// The lists of the base-game payload beside its instances: the localisation keys and the file
// keys of the base game's files that `shadow` does not hide (file keys de-duplicated ASCII
// case-insensitively, first spelling kept), and the variables, both dynamic-value maps and the
// scripted-localisation and scripted-GUI names of the merged index (which is only read). The
// error of the base game's file discovery ends it.
Result<index::vanilla_cache::BaseGamePayloadLists> base_game_payload_lists(const std::filesystem::path& base_dir,
                                                                          const index::type_index::TypeIndex& merged,
                                                                          const ShadowSet* shadow,
                                                                          const LocalisationKeysLoader& load_keys);

}  // namespace qelvok::file_manager::driver
