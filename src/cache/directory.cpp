// The parse cache's folders: the settings signature, the signature-folder test, purging and
// opening a signature folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cache/listing.hpp"
#include "cache/workspace.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"
#include "support/hash.hpp"
#include "support/locale.hpp"

namespace qelvok::cache::workspace {

namespace fs = std::filesystem;

namespace {

// Zero-padded to sixteen lower-case digits, the form `is_signature_dir` accepts: 0x2a becomes
// "000000000000002a". The seventeenth byte of the buffer holds the terminator.
std::string hex16(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// The names of a folder's entries ("." and ".." left out), in listing order.
std::optional<support::IoError> list_names(const fs::path& folder, std::vector<std::string>& names) {
  // Dropped before the folder is opened, so a caller that ignores the error still sees no stale
  // names.
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return support::IoError::from_errno(errno);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return std::nullopt;
}

// unlink takes away the name itself, so for a symbolic link the link goes and its target stays.
std::optional<support::IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return support::IoError::from_errno(errno);
  return std::nullopt;
}

// The root folder's text for the signature: canonical, else absolute, else as given.
std::string root_text(const fs::path& root) {
  // An empty root stays empty text. Made absolute, it could bring the working directory into the
  // signature.
  if (root.empty()) return {};
  std::error_code ec;
  // canonical resolves links and dots but needs an existing path. Two spellings of one existing
  // root therefore share a signature and a cache folder.
  fs::path resolved = fs::canonical(root, ec);
  if (ec) {
    ec.clear();
    resolved = fs::absolute(root, ec);
    if (ec) resolved = root;
  }
  return profiling::utf8_lossy(resolved.native());
}

std::optional<support::IoError> write_signature(const fs::path& file, SettingsSignature signature) {
  std::uint8_t bytes[8];
  // Lowest byte first, whatever the host's order: 0x0102 is written as 02 01 followed by six zero
  // bytes. `open` puts the value together again in the same order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(signature >> (8 * i));
  int fd = -1;
  do {
    // O_NOFOLLOW makes the call fail when the last path component is a link, so nothing is written
    // through it. O_TRUNC matters because the file must end up exactly eight bytes long to be
    // recognised.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return support::IoError::from_errno(errno);
  std::size_t done = 0;
  while (done < sizeof bytes) {
    // write may take fewer bytes than asked, so `done` moves the start forward until all eight are
    // out.
    const ssize_t n = ::write(fd, bytes + done, sizeof bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The cause is saved before close, which may overwrite errno. A return of zero sets no
      // errno, so EIO stands in for it.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return support::IoError::from_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can be the first call to report a failed write, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return support::IoError::from_errno(errno);
  return std::nullopt;
}

// Step 5 of opening on a miss: delete every file of the folder (links included), no folder.
std::optional<support::IoError> clear_folder(const fs::path& folder) {
  std::vector<std::string> names;
  if (auto err = list_names(folder, names)) {
    // A folder that does not exist yet has nothing to clear; `open` creates it right afterwards.
    if (err->kind == support::IoKind::NotFound) return std::nullopt;
    return err;
  }
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder and is kept, while a link to a
    // file is itself removed.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (auto err = remove_file(path)) return err;
  }
  return std::nullopt;
}

}  // namespace

fs::path signature_dir(const fs::path& cache_root, SettingsSignature signature) {
  return cache_root / "parse-cache" / hex16(signature);
}

// One FNV-1a hash is carried through settings, root text, locale code and a constant. The
// separator after each field keeps the boundaries distinct: without it "ab" then "c" would hash
// like "a" then "bc". A change in any field leads to a different folder name.
SettingsSignature settings_signature(std::string_view settings, const fs::path& root) {
  static constexpr std::string_view kSeparator("\x1e", 1);
  // Passed on with an explicit length of 4, because read as a C string it would end at the first
  // zero byte. Editing these bytes moves every signature, so folders written before are no longer
  // matched.
  static constexpr char kConstant[4] = {12, 0, 0, 0};
  std::uint64_t h = support::fnv1a64(settings);
  h = support::fnv1a64(kSeparator, h);
  h = support::fnv1a64(root_text(root), h);
  h = support::fnv1a64(kSeparator, h);
  h = support::fnv1a64(support::locale_code(support::current_locale()), h);
  h = support::fnv1a64(kSeparator, h);
  return support::fnv1a64(std::string_view(kConstant, 4), h);
}

// The gate `purge` relies on before deleting anything: a real folder, a name of sixteen lower-case
// hex digits, and a regular eight-byte settings.sig inside. lstat is used for both tests so that a
// link passes neither. The stored value is not compared with the folder's name.
bool is_signature_dir(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string name = path.filename().native();
  if (name.size() != 16) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  struct stat sig {};
  if (::lstat((path / "settings.sig").c_str(), &sig) != 0) return false;
  return S_ISREG(sig.st_mode) && sig.st_size == 8;
}

// Expects a folder that has already passed `is_signature_dir`, as it deletes every regular file it
// finds. Returns true only when the folder itself is gone too. One failed file does not stop the
// loop; the others are still tried.
bool purge_signature_dir(const fs::path& folder, PurgeReport& report) {
  std::vector<std::string> names;
  if (auto err = list_names(folder, names)) {
    report.failures.emplace_back(folder, std::move(*err));
    return false;
  }
  bool all_removed = true;
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      all_removed = false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      all_removed = false;  // folders and links are never descended or followed
      continue;
    }
    if (auto err = remove_file(path)) {
      report.failures.emplace_back(path, std::move(*err));
      all_removed = false;
    } else {
      ++report.removed_files;
    }
  }
  // rmdir works on empty folders only, so with something left behind it is not tried and adds no
  // second failure to the report.
  if (!all_removed) return false;
  if (::rmdir(folder.c_str()) != 0) {
    report.failures.emplace_back(folder, support::IoError::from_errno(errno));
    return false;
  }
  return true;
}

PurgeReport purge(const fs::path& cache_root) {
  PurgeReport report;
  const fs::path folder = cache_root / "parse-cache";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // A missing cache folder means nothing to purge and gives an empty report, not a failure.
    if (errno != ENOENT) report.failures.emplace_back(folder, support::IoError::from_errno(errno));
    return report;
  }
  if (!S_ISDIR(st.st_mode)) {
    report.failures.emplace_back(folder, support::IoError{support::IoKind::Other, "not a directory"});
    return report;
  }
  std::vector<std::string> names;
  if (auto err = list_names(folder, names)) {
    report.failures.emplace_back(folder, std::move(*err));
    return report;
  }
  bool all_removed = true;
  // Keeps an already empty parse-cache folder in place: with no entries `all_removed` stays true,
  // and only this count holds back the final rmdir.
  std::size_t counted = 0;
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    if (is_signature_dir(path)) {
      ++counted;
      if (!purge_signature_dir(path, report)) all_removed = false;
    } else {
      QELVOK_DEBUG(kLogTarget, "not a qelvok cache directory; left alone", {"path", path.string()});
      all_removed = false;
    }
  }
  if (all_removed && counted > 0) ::rmdir(folder.c_str());
  return report;
}

// Gives true when the folder already holds this signature and its entries can be used, false when
// it was emptied and set up afresh, or an error.
std::variant<bool, support::IoError> open(const fs::path& cache_root, SettingsSignature signature) {
  const fs::path folder = signature_dir(cache_root, signature);
  struct stat st {};
  // lstat sees a link as a link, so a link or plain file in the folder's place is refused before
  // anything is read or cleared through it. A missing folder passes and becomes a miss below.
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return support::IoError{support::IoKind::Other, std::string(kRefusedCacheDir)};

  const fs::path sig_file = folder / "settings.sig";
  support::Bytes content;
  if (auto err = read_capped(sig_file, 8, content)) {
    // A file of another length is a miss like any other content.
    const bool too_long = err->kind == support::IoKind::InvalidData;
    // A missing or overlong file leads to clearing. Any other read error is returned with the
    // entries untouched, since it does not show that they are out of date.
    if (err->kind != support::IoKind::NotFound && !too_long) return std::move(*err);
  } else if (content.size() == 8) {
    std::uint64_t stored = 0;
    // Starts at the last byte, the highest one, and shifts it up: bytes 02 01 00 and so on give
    // 0x0102.
    for (int i = 7; i >= 0; --i) stored = (stored << 8) | content[static_cast<std::size_t>(i)];
    if (stored == signature) {
      detail::prune(cache_root, signature, detail::Listing::Parallel);
      return true;
    }
  }

  QELVOK_DEBUG(kLogTarget, "parse cache settings signature miss; clearing", {"path", sig_file.string()});
  // Clearing comes before the new signature is written. If a step in between fails, no matching
  // signature is on disk and the next `open` clears again; the other order could present old
  // entries as a hit.
  if (auto err = clear_folder(folder)) return std::move(*err);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return support::IoError::from_code(ec);
  if (auto err = write_signature(sig_file, signature)) return std::move(*err);
  collect_garbage(cache_root, folder, {});
  return false;
}

// Tries a second time, once, for errors that can come from another process working on the same
// folders, such as a folder removed between its creation and the signature write. The second
// result is returned whatever it is.
std::variant<bool, support::IoError> open_retry(const fs::path& cache_root, SettingsSignature signature) {
  auto first = open(cache_root, signature);
  if (const auto* err = std::get_if<support::IoError>(&first)) {
    const auto kind = err->kind;
    if (kind == support::IoKind::NotFound || kind == support::IoKind::AlreadyExists ||
        kind == support::IoKind::Interrupted)
      return open(cache_root, signature);
  }
  return first;
}

}  // namespace qelvok::cache::workspace
