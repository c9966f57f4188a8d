#pragma once
// The record that drives every enumeration of game-script and localisation files, the kinds of
// files, and the per-file decisions the walks make. Nothing here touches the disk except the
// size test of `include_script_file` and `file_stamp`, which read a file's metadata.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::file_manager {

// Extensions of script files, in this order.
inline constexpr std::array<std::string_view, 6> SCRIPT_EXTENSIONS = {"txt", "gui", "gfx", "sfx", "asset", "map"};

// The file count that stands for "no limit" once a budget of 0 has been read.
inline constexpr std::uint64_t kUnlimitedFiles = std::numeric_limits<std::uint64_t>::max();

// The largest script file a scan lists; a closed file over it contributes nothing either.
inline constexpr std::uint64_t kMaxListedScriptBytes = 0x200000;

// The most paths of script files left out past a spent file-count budget that the workspace scan
// records (a few megabytes of paths).
inline constexpr std::uint64_t kMaxOverBudgetPaths = 100000;

struct ScanSettings {
  std::filesystem::path root = ".";
  std::vector<std::string> script_folders;       // "." stands for the root itself
  std::vector<std::string> include_globs;        // matched against the file name
  std::vector<std::string> skip_files;           // file globs never taken
  std::vector<std::string> skip_dirs;            // names never entered (ASCII case-insensitive)
  std::vector<std::string> ignore_dir_patterns;  // globs of directories never entered
  std::vector<std::string> extra_skip_dirs;      // names not entered directly below the start
  std::uint64_t max_file_size = kMaxListedScriptBytes;  // largest listed script file; 0 = no limit
  std::uint64_t max_files = 100000;              // file-count budget; 0 = no limit
  std::uint64_t max_total_bytes = 0x80000000;    // byte budget of the reads that follow
  std::uint64_t max_read_bytes = 0x4000000;      // per-file cap of the reads that follow
  // Script walks: how many paths of the script files left out once the file-count budget is spent
  // they record (walking on past the budget to find them); 0 records none and ends the walk there.
  std::uint64_t max_over_budget_paths = 0;
  // Once this flag is set a walk lists no further directory and reads no further mod descriptor,
  // and ends with what it found so far, which the caller that set it throws away. Read as each
  // directory is entered (and before each descriptor is read); the flag must outlive the walk.
  // None: the walk runs to its end.
  const std::atomic<bool>* stop = nullptr;
};

// The limits that budgeted discovery takes apart from the settings.
struct ScanBudget {
  std::uint64_t max_files = 100000;
  std::uint64_t max_total_bytes = 0x80000000;
  std::uint64_t max_read_bytes = 0x4000000;
};

// Copies the three limits of `budget` over the same-named fields of `settings`.
void apply_budget(ScanSettings& settings, const ScanBudget& budget);

enum class FileKind : std::uint8_t { Script = 0, Localisation = 1, Other = 2 };

// A file's modification time as its metadata gives it (a final link followed), the part of a file
// that change fingerprints compare: unreadable metadata, a time before 1970 (left out), or the
// time in nanoseconds.
struct FileStamp {
  enum class Mark : std::uint8_t { Unreadable = 0, Absent = 1, Present = 2 };
  Mark mark = Mark::Unreadable;
  std::int64_t nanos = 0;
};

// Reads the stamp of a file.
FileStamp file_stamp(const std::filesystem::path& path);

struct FoundFile {
  std::filesystem::path path;  // the full path as met
  std::string rel_path;        // relative to the scan root, '/'-separated
  FileKind kind = FileKind::Script;
  std::optional<FileStamp> stamp = std::nullopt;  // read by the walk that found it, if it read the metadata
};

// A file of a script-folder walk: always of kind Script.
struct ScriptFile {
  std::filesystem::path path;
  std::string rel_path;
  std::optional<FileStamp> stamp = std::nullopt;  // as for FoundFile
};

// The defaults: root ".", the nine script folders, the six include globs and six skip globs,
// the eleven skipped directory names, "resources" skipped directly below the start, 2 MiB per
// listed file, 100000 files, 2 GiB in all, 64 MiB per read.
ScanSettings default_scan_settings();

// The extension of a path's final component: none without a dot, when the only dot leads the
// name, or for "..". Possibly empty ("a.").
std::optional<std::string> path_extension(const std::filesystem::path& path);

FileKind file_kind(const std::filesystem::path& path);
// The same from the bytes of the final component alone.
FileKind file_kind_of_name(std::string_view name);
bool is_default_skip_dir(std::string_view name) noexcept;
bool is_resources_dir(std::string_view name) noexcept;

// The final component as text; empty when there is none or it is not valid UTF-8.
std::string file_name_text(const std::filesystem::path& path);
// The same from the bytes of the final component ("." and ".." give empty text).
std::string_view name_text(std::string_view name);

// Whether `rel_path` (components split at '/') names a localisation folder, and no non-empty
// component is hidden.
bool is_in_localisation_folder(std::string_view rel_path);
// Whether one of the script folders holds `rel_path` (case-sensitive, whole components).
bool in_script_folder(const ScanSettings& settings, std::string_view rel_path);

// The file as a FoundFile when it is of an accepted kind, not skipped, and (Localisation) under a
// localisation folder or (Script) in a script folder and included.
std::optional<FoundFile> classify_file(const ScanSettings& settings, const std::vector<FileKind>& kinds,
                                       const std::filesystem::path& path, std::string rel_path);

// A script file matching an include glob, not skipped, and within `max_file_size` (a file whose
// size cannot be read counts as within it).
bool include_script_file(const ScanSettings& settings, const std::filesystem::path& path,
                         std::string_view rel_path);
// The checks of `include_script_file` that need no metadata, from the final component's bytes.
bool script_name_included(const ScanSettings& settings, std::string_view name, std::string_view rel_path);
// The size check of `include_script_file`: `size` is none when it could not be read or the file
// is not a regular file (then it counts as within the limit).
bool within_max_file_size(const ScanSettings& settings, std::optional<std::uint64_t> size);

// File filters of the per-mod enumeration.
struct ClassifyFileFilter {
  const ScanSettings* settings;
  std::vector<FileKind> kinds;
  bool operator()(const std::filesystem::path& path, std::string_view rel_path) const;
};
struct IncludeScriptFileFilter {
  const ScanSettings* settings;
  bool operator()(const std::filesystem::path& path, std::string_view rel_path) const;
};
ClassifyFileFilter classify_file_filter(const ScanSettings& settings, std::vector<FileKind> kinds);
IncludeScriptFileFilter include_script_file_filter(const ScanSettings& settings);

}  // namespace qelvok::file_manager
