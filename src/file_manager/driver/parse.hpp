#pragma once
// Reading and parsing many files in parallel under a shared byte budget, through the parse cache
// when one is supplied. Results keep the input order; a file that cannot be read, is over a cap,
// does not fit the budget or changes while it is read is skipped with one warning line on
// standard error and marks the run incomplete.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::file_manager::driver {

// What the parallel parse needs of the parse cache. The cache component supplies it; the parse
// works without one.
struct ParseCacheOps {
  // The settings signature of the caller's signature bytes and the base-game directory.
  std::function<std::uint64_t(std::string_view signature_bytes, const std::filesystem::path& base_dir)>
      settings_signature;
  // Opens or prepares the signature folder below the cache root; the error's text on failure.
  std::function<std::optional<std::string>(const std::filesystem::path& root, std::uint64_t signature)> open;
  // The stored tree of exactly this text, if any.
  std::function<std::optional<parser::ParsedFile>(const std::filesystem::path& root, std::uint64_t signature,
                                                  std::string_view text, const string_table::StringTable& strings)>
      load;
  // Stores a tree under the text's key (FNV-1a 64 of the text); failures are the cache's to log.
  std::function<void(const std::filesystem::path& root, std::uint64_t signature, std::uint64_t key,
                     const parser::ParsedFile& tree, const string_table::StringTable& strings)>
      store;
  // Keeps the signature folder within its budgets; run after a complete run that stored trees.
  // Optional.
  std::function<void(const std::filesystem::path& root, std::uint64_t signature)> prune;
};

struct ParseCacheHandle {
  std::filesystem::path root;  // the cache root as configured
  std::uint64_t signature = 0;
  std::atomic<bool> written{false};  // set when a tree was stored during the run
  const ParseCacheOps* ops = nullptr;
};

// Opens the cache; on failure writes "warn: parse cache unavailable at {}: {}" and gives none.
std::unique_ptr<ParseCacheHandle> open_parse_cache(const ParseCacheOps& ops, const std::filesystem::path& cache_root,
                                                   std::string_view signature_bytes,
                                                   const std::filesystem::path& base_dir);

struct ReadBudget {
  std::atomic<std::uint64_t>* used = nullptr;  // bytes charged so far, shared
  std::atomic<bool>* incomplete = nullptr;     // set by any refused or failed file
  std::uint64_t per_file_cap = 0;              // 0 = no limit
  std::uint64_t total = 0;                     // 0 = no limit
};

struct ParseInputs {
  string_table::StringTable strings;
  ParseCacheHandle* cache = nullptr;  // optional
  ReadBudget budget;
  std::atomic<bool>* incomplete = nullptr;
  // Test seam: called between the size check and the read of each file.
  std::function<void(const std::filesystem::path&)> before_read;
};

struct ParsedSource {
  std::filesystem::path path;
  std::string rel_path;
  parser::ParsedFile tree;
};

struct Skipped {};
using ParseOutcome = std::variant<parser::ParsedFile, Skipped, FileScanError>;

inline constexpr std::string_view kSourceChanged = "source changed during scan";

ParseOutcome parse_with_cache(const std::filesystem::path& path, const ParseInputs& inputs);

std::vector<ParsedSource> parse_files_parallel(std::vector<ScriptFile> files, const ParseInputs& inputs);

}  // namespace qelvok::file_manager::driver
