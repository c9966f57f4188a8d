#pragma once
// The parse cache on disk: per settings signature one folder under "<cache root>/parse-cache",
// holding "settings.sig" and, per distinct parsed text, "<key>.qzb" (the compressed tree) and
// "<key>.qze" (the parse errors), the key being the FNV-1a 64 hash of the text.
//
// Everything works from the file system alone and keeps no state between calls but the
// process-wide temporary-name counter; every function may run on any thread. Every byte read
// from a cache file is untrusted: a damaged or hostile file is a logged miss, never a crash or a
// wrong tree. Log events carry the target "qelvok_cache::workspace".
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cache/tree.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/cache_file.hpp"

namespace qelvok::cache::workspace {

inline constexpr std::string_view kLogTarget = "qelvok_cache::workspace";

// ---- file formats --------------------------------------------------------------------------

inline constexpr std::uint8_t kTreeVersion = 6;
inline constexpr std::uint8_t kErrorsVersion = 3;
inline constexpr std::uint64_t kTreeReadCap = 64ull << 20;
inline constexpr std::uint64_t kTreeBodyCap = 128ull << 20;
inline constexpr std::uint64_t kErrorsReadCap = 16ull << 20;
inline constexpr int kCompressionLevel = 3;

inline constexpr std::string_view kBadTreeHeader = "incompatible or missing cache header";
inline constexpr std::string_view kBadErrorsHeader = "incompatible or missing error-cache header";
inline constexpr std::string_view kTreeValidationFailed = "cache archive failed validated access: ";

using support::decompressed_size_error;
using support::read_capped;
using support::temp_path;

// Writes a ".qzb" file: "QZB", 0, version 6, one zstd frame (level 3, checksum) of the archive.
std::optional<CacheError> write_ast(const CachedTree& tree, const std::filesystem::path& target);
// The decompressed archive of a ".qzb" file (not yet validated).
std::variant<support::Bytes, CacheError> read_ast(const std::filesystem::path& path);
// Writes a ".qze" file: "QZE", 0, version 3, the archive uncompressed.
std::optional<CacheError> write_errors(const CachedErrors& errors, const std::filesystem::path& target);
// The validated, owned error record of a ".qze" file.
std::variant<CachedErrors, CacheError> read_errors(const std::filesystem::path& path);

std::vector<parser::ParseError> errors_to_parse_errors(const CachedErrors& errors);
IgnoreMap ignores_from_cached(const CachedIgnores& ignores);
CachedIgnores ignores_to_cached(const IgnoreMap& map);

// ---- folders, signature, purge -------------------------------------------------------------

using SettingsSignature = std::uint64_t;

struct PurgeReport {
  std::vector<std::pair<std::filesystem::path, support::IoError>> failures;
  std::size_t removed_files = 0;
};

// "<cache root>/parse-cache/<signature as 16 lower-case hex digits>".
std::filesystem::path signature_dir(const std::filesystem::path& cache_root, SettingsSignature signature);
// FNV-1a 64 over the settings text, 0x1E, the canonical root folder, 0x1E, the UI locale code,
// 0x1E and the u32 12 (little-endian).
SettingsSignature settings_signature(std::string_view settings, const std::filesystem::path& root);
// A real directory (not a link) named by 16 lower-case hex digits holding a regular 8-byte
// "settings.sig" (not a link).
bool is_signature_dir(const std::filesystem::path& path);
bool purge_signature_dir(const std::filesystem::path& folder, PurgeReport& report);
PurgeReport purge(const std::filesystem::path& cache_root);

// ---- opening -------------------------------------------------------------------------------

inline constexpr std::string_view kRefusedCacheDir = "cannot use a cache directory that is a symlink or a file";

// Opens the signature folder: true on a hit (its "settings.sig" matched; the folder is pruned),
// false on a miss (the folder's files are cleared and a fresh "settings.sig" written).
std::variant<bool, support::IoError> open(const std::filesystem::path& cache_root, SettingsSignature signature);
// `open`, once more after a first failure of kind not found, already exists or interrupted.
std::variant<bool, support::IoError> open_retry(const std::filesystem::path& cache_root, SettingsSignature signature);

// ---- entries -------------------------------------------------------------------------------

// FNV-1a 64 of the exact text.
std::uint64_t entry_key(std::string_view text);

struct LoadedEntry {
  parser::ParsedFile file;
  std::optional<IgnoreMap> ignores;
};

// A signature folder opened for many lookups: its entries are opened relative to it, so a lookup
// neither builds nor walks the folder's path (the folder is found once, following links as a
// lookup by path does). When the folder cannot be opened, lookups go by path and miss as they
// would there.
class EntryFolder {
 public:
  EntryFolder(const std::filesystem::path& cache_root, SettingsSignature signature);
  ~EntryFolder();
  EntryFolder(const EntryFolder&) = delete;
  EntryFolder& operator=(const EntryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder's descriptor; -1 when lookups go by path.
  int descriptor() const { return fd_; }

 private:
  friend std::optional<LoadedEntry> load_entry(const std::filesystem::path&, SettingsSignature, std::uint64_t,
                                               const string_table::StringTable&, bool);
  struct ByPath {};
  EntryFolder(const std::filesystem::path& cache_root, SettingsSignature signature, ByPath);

  std::filesystem::path path_;
  int fd_ = -1;
};

// Stores the tree and its parse errors under `key`. Failures are logged, never returned; a tree
// whose ids do not all resolve is not stored.
void store(const std::filesystem::path& cache_root, SettingsSignature signature, std::uint64_t key,
           const parser::ParsedFile& file, const IgnoreMap* ignores, const string_table::StringTable& strings);
std::optional<parser::ParsedFile> load(const std::filesystem::path& cache_root, SettingsSignature signature,
                                       std::string_view text, const string_table::StringTable& strings);
std::optional<parser::ParsedFile> load_with_errors(const std::filesystem::path& cache_root,
                                                   SettingsSignature signature, std::string_view text,
                                                   const string_table::StringTable& strings);
std::optional<LoadedEntry> load_entry(const std::filesystem::path& cache_root, SettingsSignature signature,
                                      std::uint64_t key, const string_table::StringTable& strings, bool with_errors);
// The same through an opened folder (the way for many lookups).
std::optional<LoadedEntry> load_entry(const EntryFolder& folder, std::uint64_t key,
                                      const string_table::StringTable& strings, bool with_errors);
// Only the read and decompression of the entry's ".qzb" file into `body` (not yet validated).
std::optional<CacheError> read_tree(const EntryFolder& folder, std::uint64_t key, support::Bytes& body);
void log_load_failure(const std::filesystem::path& path, const CacheError& error);

// A stamp of a file's identity and metadata (absolute path, size, modification time, change
// time, mode bits), compared with a later stamp to notice a file that changed while read.
std::uint64_t file_stamp(const std::filesystem::path& path, const struct ::stat& metadata);
std::optional<std::uint64_t> stamp_path(const std::filesystem::path& path);

// ---- budgets -------------------------------------------------------------------------------

struct CacheFileEntry {
  std::int64_t modified = 0;  // nanoseconds since the epoch of the ".qzb" file's last write
  std::uint64_t size = 0;     // ".qzb" plus ".qze" bytes
  std::filesystem::path path;  // the ".qzb" file
};

inline constexpr std::uint64_t kFolderMaxEntries = 50'000;
inline constexpr std::uint64_t kFolderMaxBytes = 2ull << 30;
inline constexpr std::uint64_t kAllMaxEntries = 100'000;
inline constexpr std::uint64_t kAllMaxBytes = 4ull << 30;

std::vector<CacheFileEntry> list_entries(const std::filesystem::path& folder);
void enforce_budget(std::vector<CacheFileEntry>& entries, std::uint64_t max_entries, std::uint64_t max_bytes);
void prune(const std::filesystem::path& cache_root, SettingsSignature signature);
void collect_garbage(const std::filesystem::path& cache_root, const std::filesystem::path& folder_in_use,
                     std::vector<CacheFileEntry> entries);
std::vector<std::filesystem::path> signature_dirs(const std::filesystem::path& parse_cache_folder);

}  // namespace qelvok::cache::workspace
