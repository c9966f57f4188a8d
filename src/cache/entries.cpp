// Storing and looking up parse-cache entries, and the file stamp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cache/archive_format.hpp"
#include "cache/convert.hpp"
#include "cache/entry_read.hpp"
#include "cache/workspace.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"
#include "support/hash.hpp"

namespace qelvok::cache::workspace {

namespace fs = std::filesystem;

namespace {

// Load buffers up to this capacity stay with their thread for the next load.
constexpr std::size_t kKeptLoadBuffer = 4u << 20;

// The name takes 21 of the 32 bytes: sixteen digits, the dot, three letters and the terminator.
fs::path entry_path(const fs::path& folder, std::uint64_t key, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.%s", static_cast<unsigned long long>(key), ext);
  return folder / name;
}

fs::path entry_path(const fs::path& cache_root, SettingsSignature signature, std::uint64_t key, const char* ext) {
  return entry_path(signature_dir(cache_root, signature), key, ext);
}

// "<key as 16 lower-case hex digits>.<ext>".
struct EntryName {
  // Holds the same name as `entry_path` builds, but without allocating, for the load path. 21 of
  // the 24 bytes are used. The two must agree, or stored entries would not be found.
  char text[24];
  // The array reference accepts exactly three letters plus the terminator; an extension of another
  // length does not compile.
  EntryName(std::uint64_t key, const char (&ext)[4]) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Fills from the right, taking the lowest four bits each time, so small keys get leading
    // zeros: 0x2a ends in "2a" at positions 14 and 15.
    for (int i = 15; i >= 0; --i, key >>= 4) text[i] = kHex[key & 15];
    text[16] = '.';
    // Copies four bytes, so the terminator lands at position 20.
    std::memcpy(text + 17, ext, 4);
  }
};

// One buffer per thread, shared by `read_tree` and `load_entry`. A later read on the same thread
// reuses it, so its content must not be relied on past that point.
detail::ReadBuffer& thread_file_buffer() {
  thread_local detail::ReadBuffer buffer;
  return buffer;
}

// Feeds exactly sizeof(T) bytes, lowest first, so the hash does not depend on the host's byte
// order. Callers name T outright because its width is part of the result.
template <class T>
void hash_le(std::uint64_t& h, T value) {
  char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
  h = support::fnv1a64(std::string_view(bytes, sizeof(T)), h);
}

}  // namespace

// Depends on the text alone. Settings, root and locale are told apart by the signature folder, so
// equal texts under one signature share an entry.
std::uint64_t entry_key(std::string_view text) { return support::fnv1a64(text); }

// Writes an entry as two files, the tree and then its errors and ignores. Nothing is returned: a
// failure is logged and leaves the caller's parse result unaffected.
void store(const fs::path& cache_root, SettingsSignature signature, std::uint64_t key, const parser::ParsedFile& file,
           const IgnoreMap* ignores, const string_table::StringTable& strings) {
  const fs::path tree_path = entry_path(cache_root, signature, key, "qzb");
  auto tree = convert::to_archived(file, strings);
  if (!tree) {
    // Stored, it would load back with emptied texts.
    QELVOK_WARN(kLogTarget, "parse cache write skipped",
                {"path", tree_path.string()}, {"error", "the tree holds a string id that does not resolve"});
    return;
  }
  // When the tree cannot be written, the errors file is not attempted.
  if (auto err = write_ast(*tree, tree_path)) {
    QELVOK_WARN(kLogTarget, "parse cache write failed", {"path", tree_path.string()}, {"error", err->display()});
    return;
  }
  const fs::path errors_path = entry_path(cache_root, signature, key, "qze");
  CachedErrors errors;
  errors.errors.reserve(file.errors.size());
  for (const parser::ParseError& e : file.errors) errors.errors.push_back(CachedParseError{0, e.line, e.column, e.message});
  if (ignores) errors.ignores = ignores_to_cached(*ignores);
  // Without its errors file a stored tree would look like a parse without errors to `load`, so
  // when this write fails both files are removed.
  if (auto err = write_errors(errors, errors_path)) {
    ::unlink(tree_path.c_str());
    ::unlink(errors_path.c_str());
    QELVOK_WARN(kLogTarget, "parse error cache write failed", {"path", errors_path.string()},
                {"error", err->display()});
  }
}

// A missing file is the normal miss and is logged at debug level. Any other cause means an entry
// was there but could not be used, which deserves a warning.
void log_load_failure(const fs::path& path, const CacheError& error) {
  if (error.is_not_found()) {
    QELVOK_DEBUG(kLogTarget, "parse cache miss", {"path", path.string()});
  } else {
    QELVOK_WARN(kLogTarget, "parse cache read failed", {"path", path.string()}, {"error", error.display()});
  }
}

// Opens the folder once so that many entries can be looked up relative to its descriptor. A failed
// open is not reported here: the descriptor stays negative, and the readers are handed the path as
// well.
EntryFolder::EntryFolder(const fs::path& cache_root, SettingsSignature signature)
    : path_(signature_dir(cache_root, signature)) {
  do {
    // An O_PATH descriptor serves as a base for relative lookups but cannot be used to list the
    // folder.
    fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
}

// Leaves the folder unopened, which saves a system call when just one entry is wanted.
EntryFolder::EntryFolder(const fs::path& cache_root, SettingsSignature signature, ByPath)
    : path_(signature_dir(cache_root, signature)) {}

EntryFolder::~EntryFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills `body` without converting it to a tree or interning texts. An error goes back to the
// caller unlogged, unlike in `load_entry`.
std::optional<CacheError> read_tree(const EntryFolder& folder, std::uint64_t key, support::Bytes& body) {
  EntryName name(key, "qzb");
  detail::ReadBuffer& file = thread_file_buffer();
  auto err = detail::read_tree_file(folder.descriptor(), folder.path(), name.text, file, body);
  file.trim(kKeptLoadBuffer);
  return err;
}

// Either the whole requested entry comes back or none. Each failure is logged here, so callers can
// treat an empty result as a miss and parse the text again.
std::optional<LoadedEntry> load_entry(const EntryFolder& folder, std::uint64_t key,
                                      const string_table::StringTable& strings, bool with_errors) {
  // The file and archive buffers of this thread's loads, kept between loads so that a scan of
  // many cache hits does not allocate and fault in a fresh body each time (a large one is let go).
  detail::ReadBuffer& file = thread_file_buffer();
  thread_local support::Bytes bytes;
  // A destructor does the trimming so that it also happens on the early returns below.
  struct Trim {
    detail::ReadBuffer& file;
    ~Trim() {
      file.trim(kKeptLoadBuffer);
      // Swapping with an empty temporary gives the memory back, where clear would keep the
      // capacity. The limit is 4,194,304 bytes, and a buffer of exactly that size is kept.
      if (bytes.capacity() > kKeptLoadBuffer) support::Bytes().swap(bytes);
    }
  } trim{file};
  EntryName tree_name(key, "qzb");
  if (auto err = detail::read_tree_file(folder.descriptor(), folder.path(), tree_name.text, file, bytes)) {
    log_load_failure(folder.path() / tree_name.text, *err);
    return std::nullopt;
  }
  // Validated as it is decoded: a refused archive yields nothing and interns nothing.
  auto converted = convert::from_archive_bytes(bytes, strings, kTreeValidationFailed);
  if (auto* err = std::get_if<CacheError>(&converted)) {
    log_load_failure(folder.path() / tree_name.text, *err);
    return std::nullopt;
  }
  LoadedEntry out{std::move(std::get<parser::ParsedFile>(converted)), std::nullopt};
  // Without `with_errors` the error list stays empty even if the stored parse had errors, so an
  // empty list then says nothing about the text.
  if (with_errors) {
    EntryName errors_name(key, "qze");
    auto errors = detail::read_errors_file(folder.descriptor(), folder.path(), errors_name.text, file);
    if (auto* err = std::get_if<CacheError>(&errors)) {
      log_load_failure(folder.path() / errors_name.text, *err);
      // The tree is already converted here, but it is dropped: returned alone, it would pass for a
      // parse without errors.
      return std::nullopt;
    }
    const CachedErrors& cached = std::get<CachedErrors>(errors);
    out.file.errors = errors_to_parse_errors(cached);
    if (cached.ignores) out.ignores = ignores_from_cached(*cached.ignores);
  }
  return out;
}

std::optional<LoadedEntry> load_entry(const fs::path& cache_root, SettingsSignature signature, std::uint64_t key,
                                      const string_table::StringTable& strings, bool with_errors) {
  // One lookup: by path, without opening the folder first.
  return load_entry(EntryFolder(cache_root, signature, EntryFolder::ByPath{}), key, strings, with_errors);
}

// Finds the entry by hashing the full text, so the caller needs no key. The result carries no
// parse errors.
std::optional<parser::ParsedFile> load(const fs::path& cache_root, SettingsSignature signature, std::string_view text,
                                       const string_table::StringTable& strings) {
  auto entry = load_entry(cache_root, signature, entry_key(text), strings, false);
  if (!entry) return std::nullopt;
  return std::move(entry->file);
}

// Restores the parse errors as well. Stored ignores are read too but not handed on; a caller that
// needs them uses `load_entry`.
std::optional<parser::ParsedFile> load_with_errors(const fs::path& cache_root, SettingsSignature signature,
                                                   std::string_view text, const string_table::StringTable& strings) {
  auto entry = load_entry(cache_root, signature, entry_key(text), strings, true);
  if (!entry) return std::nullopt;
  return std::move(entry->file);
}

// Hashes path, size, modification time, change time and mode in a fixed order and with fixed
// widths. Reordering or resizing a field changes every stamp, so those kept from earlier would no
// longer match.
std::uint64_t file_stamp(const fs::path& path, const struct ::stat& metadata) {
  std::error_code ec;
  // Making the path absolute gives a relative name the same stamp as its absolute form. Links are
  // not resolved, so one file reached by two paths gets two stamps.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::uint64_t h = support::fnv1a64(profiling::utf8_lossy(absolute.native()));
  h = support::fnv1a64(std::string_view("\x1e", 1), h);
  hash_le<std::uint64_t>(h, static_cast<std::uint64_t>(metadata.st_size));
  if (metadata.st_mtim.tv_sec >= 0) {
    hash_le<std::uint64_t>(h, static_cast<std::uint64_t>(metadata.st_mtim.tv_sec));
    hash_le<std::uint32_t>(h, static_cast<std::uint32_t>(metadata.st_mtim.tv_nsec));
  } else {
    // Times before 1970 are hashed as zero, in the same eight and four bytes, so the fields after
    // them keep their place.
    hash_le<std::uint64_t>(h, 0);
    hash_le<std::uint32_t>(h, 0);
  }
  // No creation time or attribute word here: the change time and the mode bits stand in, as
  // both change when the file is replaced.
  const std::uint64_t changed = static_cast<std::uint64_t>(metadata.st_ctim.tv_sec) * 1'000'000'000ull +
                                static_cast<std::uint64_t>(metadata.st_ctim.tv_nsec);
  // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
  hash_le<std::uint64_t>(h, changed);
  hash_le<std::uint32_t>(h, static_cast<std::uint32_t>(metadata.st_mode));
  return h;
}

// stat follows links, so the metadata is the target's while the hashed path is the one given. No
// stamp is returned when the file cannot be examined.
std::optional<std::uint64_t> stamp_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_stamp(path, st);
}

}  // namespace qelvok::cache::workspace
