/*
 * Decides which files may be read or edited and reads them under size limits. A URI becomes a
 * path, the path is canonicalised as far as it exists, and the result must lie under one of the
 * given roots. Readers then open the file, check type and size on the open handle, and read one
 * byte past the limit to notice growth. Budgeted reads also share a TextReadBudget: an amount is
 * in flight during the read and is then settled as retained. The functions at the end run such
 * work on blocking threads.
 */
#include "lsp/access/access.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "file_manager/decode.hpp"
#include "lsp/access/paths.hpp"
#include "profiling/log.hpp"
#include "lsp/core/span_scope.hpp"

namespace qelvok::lsp::access {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccessTarget = "qelvok_lsp::access";

// Writes a debug record only; the caller must still return the refusal itself.
void refused(std::string_view message, std::string_view field, const std::string& value) {
  QELVOK_DEBUG(kAccessTarget, message, {field, value});
}

// Resolves all links and needs the whole path to exist. A missing path and a failed lookup both
// give an empty result.
std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// Metadata without following links; none when it cannot be read (for example, missing).
std::optional<fs::file_status> link_status(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  // A link whose target is missing still counts as existing here, since the link itself is
  // examined.
  if (ec || !fs::exists(st)) return std::nullopt;
  return st;
}

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same descriptor number twice, and by then the number could belong to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens a file for reading without following a final symbolic link and without blocking on a
// FIFO or device; the caller checks the handle with fstat before reading.
Fd open_no_follow(const fs::path& path) {
  // O_NOFOLLOW covers the last component only; links in the folders before it are still followed.
  return Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Reads until end of file or `limit` bytes into `out`; false on a read error.
bool read_up_to(int fd, std::uint64_t limit, std::string& out) {
  constexpr std::size_t kChunk = 1 << 16;
  while (out.size() < limit) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - out.size()));
    const std::size_t old = out.size();
    // The string grows before the read and is cut back to what arrived. With a limit of 100000 and
    // full reads the chunks are 65536 and 34464 bytes.
    out.resize(old + room);
    const ssize_t n = ::read(fd, out.data() + old, room);
    if (n < 0) {
      out.resize(old);
      // A signal interrupted the read before any data came, so the same chunk is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return true;
}

// Components of a path with empty elements (a trailing separator) left out.
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Accepts one component that neither climbs, stays in place nor restarts at a root, so that it can
// be appended to a canonical folder without leaving it.
bool is_plain_name(const fs::path& name) {
  return !name.empty() && name != "." && name != ".." && !name.has_root_path();
}

// Callers treat the maximum as overflow and reject it, so a wrapped sum cannot pass as a small
// one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::string_view refusal_text(EditTargetRefusal refusal) noexcept {
  switch (refusal) {
    case EditTargetRefusal::NotLocalFile: return "is not a file on disk";
    case EditTargetRefusal::SymbolicLink: return "is a symbolic link";
    case EditTargetRefusal::NotRegularFile: return "is not a regular file";
    case EditTargetRefusal::OutsideWorkspace: return "is outside the workspace";
    case EditTargetRefusal::Unresolvable: return "cannot be resolved on disk";
  }
  return "cannot be resolved on disk";
}

// Waiting helps only against amounts in flight. With capacity 100, 40 retained and 50 in flight, a
// request for 70 fails at once since 40 + 70 passes 100, while a request for 30 waits until at
// most 30 are in flight.
bool TextReadBudget::reserve(std::uint64_t amount) {
  std::unique_lock lock(mutex_);
  while (true) {
    const std::uint64_t alone = saturating_add(retained_, amount);
    if (alone == std::numeric_limits<std::uint64_t>::max() || alone > capacity_) return false;
    const std::uint64_t with_others = saturating_add(alone, in_flight_);
    if (with_others != std::numeric_limits<std::uint64_t>::max() && with_others <= capacity_) {
      in_flight_ += amount;
      return true;
    }
    // The wait gives up the mutex, and both sums are computed afresh afterwards because a finished
    // read may have raised `retained_`.
    room_.wait(lock);
  }
}

void TextReadBudget::release(std::uint64_t amount) {
  {
    std::lock_guard lock(mutex_);
    // Clamped so that releasing too much stops at zero instead of wrapping round.
    in_flight_ -= std::min(amount, in_flight_);
  }
  // Waiters ask for different amounts, so all are woken; a single wake could reach one that still
  // does not fit.
  room_.notify_all();
}

TextReadBudget::Usage TextReadBudget::usage() const {
  // Both counters are read under one lock, so they belong to the same moment.
  std::lock_guard lock(mutex_);
  return Usage{retained_, in_flight_};
}

// Compares whole components, so /work/mod2 is not under /work/mod, while a path equal to the root
// is. Nothing is resolved here: links and ".." must be gone from both arguments beforehand. An
// empty root matches nothing.
bool lies_under(const fs::path& path, const fs::path& root) {
  const auto p = components_of(path);
  const auto r = components_of(root);
  if (r.empty() || r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  return true;
}

bool lies_under_any(const fs::path& path, const RootList& roots) {
  for (const auto& root : roots) {
    if (lies_under(path, root)) return true;
  }
  return false;
}

namespace {

// The read check of a converted path, canonicalised as a whole.
std::optional<fs::path> authorize_read_path(const fs::path& converted, const RootList& roots) {
  auto canon = canonical_of(converted);
  if (!canon) {
    // A file that does not exist yet: its canonical folder and its name.
    const fs::path name = converted.filename();
    // The name is appended without being resolved, so a ".." here would climb out of the checked
    // folder.
    if (!is_plain_name(name) || !converted.has_parent_path()) return std::nullopt;
    auto parent = canonical_of(converted.parent_path());
    if (!parent) return std::nullopt;
    canon = *parent / name;
  }
  if (!lies_under_any(*canon, roots)) {
    refused("access: outside every authorized root", "path", canon->string());
    return std::nullopt;
  }
  // Looks at the path as given, because the canonical one no longer shows a final link. Such a
  // link is refused even when its target lies under a root.
  auto st = link_status(converted);
  if (!st) return canon;  // may be created later under a root
  if (fs::is_symlink(*st)) {
    refused("access: symlink", "path", converted.string());
    return std::nullopt;
  }
  if (!fs::is_regular_file(*st)) {
    refused("access: not a regular file", "path", converted.string());
    return std::nullopt;
  }
  return canon;
}

}  // namespace

// Builds an authorizer for one call, so no folder result is reused; callers with many files should
// keep their own ReadAuthorizer.
std::optional<fs::path> authorize_read(std::string_view uri, const RootList& roots) {
  return ReadAuthorizer(roots).authorize(uri);
}

// Gives the canonical form of a folder and whether it lies under a root, from the cache if
// present. Failed lookups are stored too, so a folder that could not be resolved once is not tried
// again while its entry remains.
ReadAuthorizer::Folder ReadAuthorizer::folder(const fs::path& path) {
  {
    std::shared_lock lock(mutex_);
    if (const auto found = folders_.find(path.native()); found != folders_.end()) return found->second;
  }
  // Resolved without holding the lock, so disk access does not block other threads. Two threads
  // may resolve the same folder; try_emplace keeps the first result and both return it.
  Folder resolved;
  resolved.canonical = canonical_of(path);
  resolved.under_root = resolved.canonical && lies_under_any(*resolved.canonical, roots_);
  std::lock_guard lock(mutex_);
  return folders_.try_emplace(path.native(), std::move(resolved)).first->second;
}

// Reaches the decisions of authorize_read_path but canonicalises the folder rather than each file,
// which lets files in one folder share the lookup. Names that are not plain, and final links, go
// to the full check.
std::optional<fs::path> ReadAuthorizer::authorize(std::string_view uri) {
  auto converted = paths::file_uri_to_path(uri);
  if (!converted) {
    refused("access: not a usable file URI", "uri", std::string(uri));
    return std::nullopt;
  }
  const fs::path name = converted->filename();
  if (!is_plain_name(name) || !converted->has_parent_path()) return authorize_read_path(*converted, roots_);
  // The status is taken once and serves both the link test here and the file type test below.
  const auto st = link_status(*converted);
  // A final link may point anywhere: it is resolved as a whole, for the refusal that says where.
  if (st && fs::is_symlink(*st)) return authorize_read_path(*converted, roots_);
  // Whether the file exists or not, its canonical path is its canonical folder and its name; no
  // canonical folder means no canonical file either.
  const Folder parent = folder(converted->parent_path());
  if (!parent.canonical) return std::nullopt;
  fs::path canon = *parent.canonical / name;
  // A file in a folder under a root lies under it too; a file equal to a root is checked whole.
  if (!parent.under_root && !lies_under_any(canon, roots_)) {
    refused("access: outside every authorized root", "path", canon.string());
    return std::nullopt;
  }
  if (!st) return canon;  // may be created later under a root
  if (!fs::is_regular_file(*st)) {
    refused("access: not a regular file", "path", converted->string());
    return std::nullopt;
  }
  return canon;
}

// Returns decoded text, or tells an unreadable file from one over the cap. A failed open, a file
// that is not regular and a read error all count as unreadable.
CappedRead read_capped(const fs::path& path, std::uint64_t cap) {
  Fd fd = open_no_follow(path);
  if (!fd.ok()) return CappedRead{CappedRead::Kind::Unreadable, {}};
  // The open handle is examined rather than the path, so the file that was checked is the one that
  // is read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return CappedRead{CappedRead::Kind::Unreadable, {}};
  }
  std::string bytes;
  bool over = static_cast<std::uint64_t>(st.st_size) > cap;
  if (!over) {
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    // One byte more than the cap is enough to detect growth. With a cap of 10, a file measured at
    // 8 that grows to 15 yields 11 bytes and is over.
    if (!read_up_to(fd.get(), cap + 1, bytes)) return CappedRead{CappedRead::Kind::Unreadable, {}};
    over = bytes.size() > cap;  // the file grew while it was read
  }
  fd.close();
  if (over) {
    QELVOK_DEBUG(kAccessTarget, "access: file over the read cap",
                 {"path", path.string()}, {"max_bytes", cap});
    return CappedRead{CappedRead::Kind::OverCap, {}};
  }
  // Must come before the decoding, which takes the bytes away.
  const bool utf16 = support::is_utf16_text(bytes);
  auto decoded = file_manager::decode_text(std::move(bytes));
  return CappedRead{CappedRead::Kind::Text, std::move(decoded.first), utf16};
}

// Like read_capped, but hands back the bytes undecoded and keeps the system's error text. Exits
// that set only `error` leave `kind` at its initial value.
RawRead read_raw_capped(const fs::path& path, std::uint64_t cap) {
  RawRead out;
  Fd fd = open_no_follow(path);
  if (!fd.ok()) {
    // Saved at once, before another call can overwrite errno.
    const int error = errno;
    out.kind = error == ENOENT ? RawRead::Kind::NotFound : RawRead::Kind::Failed;
    out.error = std::generic_category().message(error);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = std::generic_category().message(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = "not a regular file";
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    out.kind = RawRead::Kind::OverCap;
    return out;
  }
  out.bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  if (!read_up_to(fd.get(), cap + 1, out.bytes)) {
    out.error = std::generic_category().message(errno);
    out.bytes.clear();
    return out;
  }
  if (out.bytes.size() > cap) {
    // Bytes already read are dropped, so an over-cap result carries no partial content.
    out.bytes.clear();
    out.kind = RawRead::Kind::OverCap;
    return out;
  }
  out.kind = RawRead::Kind::Bytes;
  return out;
}

BudgetedRead read_budgeted(std::string_view uri, const RootList& roots, std::uint64_t max_bytes,
                           TextReadBudget& budget) {
  ReadAuthorizer authorizer(roots);
  return read_budgeted(uri, authorizer, max_bytes, budget);
}

// Authorises, opens and measures the file before reserving, so a refused or oversized file does
// not wait for room. The reservation then covers both reading and decoding, and is replaced at the
// end by what the text is charged.
BudgetedRead read_budgeted(std::string_view uri, ReadAuthorizer& authorizer, std::uint64_t max_bytes,
                           TextReadBudget& budget) {
  const BudgetedRead refused_read{BudgetedRead::Kind::Refused, {}};
  auto path = authorizer.authorize(uri);
  if (!path) return refused_read;
  Fd fd = open_no_follow(*path);
  if (!fd.ok()) return refused_read;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused_read;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return refused_read;
  // Keeps the `size + 1` below from wrapping to zero.
  if (size == std::numeric_limits<std::uint64_t>::max()) return refused_read;
  const std::uint64_t want = size + 1;
  if (want > std::numeric_limits<std::uint64_t>::max() / 4) {
    return BudgetedRead{BudgetedRead::Kind::BudgetExceeded, {}};
  }
  const std::uint64_t reservation = read_reservation(size);
  {
    // The same admission rule as TextReadBudget::reserve: fail if the amount cannot fit beside
    // what is retained, wait if only other reads are in the way.
    std::unique_lock lock(budget.mutex_);
    while (true) {
      const std::uint64_t alone = saturating_add(budget.retained_, reservation);
      if (alone == std::numeric_limits<std::uint64_t>::max() || alone > budget.capacity_) {
        return BudgetedRead{BudgetedRead::Kind::BudgetExceeded, {}};
      }
      const std::uint64_t with_others = saturating_add(alone, budget.in_flight_);
      if (with_others != std::numeric_limits<std::uint64_t>::max() && with_others <= budget.capacity_) {
        budget.in_flight_ += reservation;
        break;
      }
      budget.room_.wait(lock);
    }
  }
  // Has to run once after a reservation was made, with 0 on failure. Both counters change under
  // one lock, so a waiter does not see the amount counted twice or missing.
  auto release = [&](std::uint64_t retained) {
    {
      std::lock_guard lock(budget.mutex_);
      budget.in_flight_ -= reservation;
      budget.retained_ += retained;
    }
    budget.room_.notify_all();
  };
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(want));
  // Asks for one byte more than was measured: for a file of 100 bytes, getting 101 means it grew.
  // A file that shrank is accepted.
  const bool ok = read_up_to(fd.get(), want, bytes);
  fd.close();
  if (!ok || bytes.size() > size) {  // a read error, or the file grew since it was measured
    release(0);
    return refused_read;
  }
  auto [text, encoding] = file_manager::decode_text(std::move(bytes));
  // Windows-1252 text can grow when converted, as one byte may become several in UTF-8, so its
  // real capacity is charged. Other encodings are charged the measured size plus one.
  const std::uint64_t charged = encoding == file_manager::TextEncoding::Windows1252 ? text.capacity() : want;
  release(charged);
  return BudgetedRead{BudgetedRead::Kind::Text, std::move(text)};
}

// Adds straight to the retained amount, with no in-flight stage. It waits for reads under way, and
// returns false without changing anything when the bytes cannot fit even alone.
bool charge_read_budget(TextReadBudget& budget, std::uint64_t bytes) {
  {
    std::unique_lock lock(budget.mutex_);
    while (true) {
      const std::uint64_t alone = saturating_add(budget.retained_, bytes);
      if (alone == std::numeric_limits<std::uint64_t>::max() || alone > budget.capacity_) return false;
      const std::uint64_t with_others = saturating_add(alone, budget.in_flight_);
      if (with_others != std::numeric_limits<std::uint64_t>::max() && with_others <= budget.capacity_) {
        budget.retained_ = alone;
        break;
      }
      budget.room_.wait(lock);  // room is held by reads under way
    }
  }
  // No room was freed, but waiters must recheck: the higher retained amount may have made their
  // request impossible, and they should then fail instead of sleeping on.
  budget.room_.notify_all();
  return true;
}

// Strips names from the end until the rest can be canonicalised, then puts them back. If only
// /w/mod exists and resolves to /data/mod, then /w/mod/new/a.txt gives /data/mod/new/a.txt.
std::optional<fs::path> resolve_missing_tail(const fs::path& path) {
  // "." components name nothing of their own.
  fs::path current;
  for (const auto& part : path) {
    if (part != "." && !part.empty()) current /= part;
  }
  std::vector<fs::path> removed;
  while (true) {
    if (auto canon = canonical_of(current)) {
      // Names were collected from the last to the first, so they are appended in reverse.
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) *canon /= *it;
      return canon;
    }
    // A dangling link ends up here. Treating its name as merely missing would hide that it points
    // elsewhere.
    if (link_status(current)) return std::nullopt;  // exists but cannot be canonicalised
    const fs::path name = current.filename();
    if (name.empty()) return std::nullopt;
    // A ".." behind a missing folder has no resolved meaning, so it is refused rather than removed
    // from the text.
    if (!is_plain_name(name)) {
      refused("access: edit target is not a plain path", "path", path.string());
      return std::nullopt;
    }
    removed.push_back(name);
    // Stops at the root, or at the first name of a relative path, where the loop could make no
    // more progress.
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

// An existing target must be a regular file and not a link; a missing one may lie several missing
// folders deep. In both cases the resolved path is what is compared with the roots and returned.
EditAuthorization authorize_edit_path(const fs::path& path, const RootList& roots) {
  fs::path candidate;
  // The link test has to come before canonicalising, which would replace the link by its target.
  if (auto st = link_status(path)) {
    if (fs::is_symlink(*st)) {
      refused("access: edit target is a symlink", "path", path.string());
      return EditTargetRefusal::SymbolicLink;
    }
    if (!fs::is_regular_file(*st)) {
      refused("access: edit target is not a regular file", "path", path.string());
      return EditTargetRefusal::NotRegularFile;
    }
    auto canon = canonical_of(path);
    if (!canon) return EditTargetRefusal::Unresolvable;
    candidate = std::move(*canon);
  } else {
    auto resolved = resolve_missing_tail(path);
    if (!resolved) return EditTargetRefusal::Unresolvable;
    candidate = std::move(*resolved);
  }
  if (lies_under_any(candidate, roots)) return candidate;
  refused("access: edit target outside every workspace root", "path", candidate.string());
  return EditTargetRefusal::OutsideWorkspace;
}

EditAuthorization authorize_edit_uri(std::string_view uri, const RootList& roots) {
  auto converted = paths::file_uri_to_path(uri);
  if (!converted) {
    refused("access: not a usable file URI for an edit", "uri", std::string(uri));
    return EditTargetRefusal::NotLocalFile;
  }
  return authorize_edit_path(*converted, roots);
}

// Milder than the edit check: a final link is allowed as long as its target lies under a root, and
// a document that does not exist yet is accepted.
bool document_in_workspace(std::string_view uri, const RootList& roots) {
  auto converted = paths::file_uri_to_path(uri);
  if (!converted) return false;
  auto candidate = canonical_of(*converted);
  if (!candidate) candidate = resolve_missing_tail(*converted);
  if (!candidate) return false;
  if (!lies_under_any(*candidate, roots)) {
    refused("access: document outside every workspace root", "path", candidate->string());
    return false;
  }
  std::error_code ec;
  const auto st = fs::status(*converted, ec);  // follows links
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
    refused("access: document is not a regular file", "path", converted->string());
    return false;
  }
  return true;
}

// Tries the folders in order, each paired with the root of the same index, and returns the first
// existing match. A match that resolves outside its root is passed over and the search goes on.
std::optional<fs::path> resolve_relative_reference(const std::vector<fs::path>& search_dirs,
                                                   const std::vector<std::optional<fs::path>>& search_roots,
                                                   std::string_view reference) {
  const fs::path ref(reference);
  bool plain = !ref.has_root_path() && !ref.empty();
  bool first = true;
  for (const auto& part : ref) {
    if (part.empty()) continue;  // a trailing separator
    // One leading "." is tolerated, so "./a/b" is accepted while "a/./b" and "../a" are refused.
    if (part == "." && first) {
      first = false;
      continue;
    }
    first = false;
    if (!is_plain_name(part)) plain = false;
  }
  if (!plain) {
    refused("access: not a plain relative reference", "path", std::string(reference));
    return std::nullopt;
  }
  const std::size_t n = std::min(search_dirs.size(), search_roots.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A folder without a root has nothing to be checked against and is skipped.
    if (!search_roots[i]) continue;
    fs::path joined = search_dirs[i] / ref;
    auto canon = canonical_of(joined);
    if (!canon) continue;
    // The canonical path is used for the check, but the joined path is returned, with its links
    // unresolved.
    if (lies_under(*canon, *search_roots[i])) return joined;
    refused("access: reference outside its search root", "path", canon->string());
  }
  return std::nullopt;
}

rt::Task<std::vector<std::optional<fs::path>>> resolve_reference_blocking(
    std::vector<fs::path> search_dirs, std::vector<std::string> references) {
  // Taken now, because the references are moved into the work before the count is needed.
  const std::size_t count = references.size();
  // The blocking work owns its inputs and its result: it runs to its end even when the awaiting
  // task is aborted.
  auto results = std::make_shared<std::vector<std::optional<fs::path>>>();
  bool failed = false;
  // Named, not a temporary inside the co_await expression: GCC 12 may destroy such temporaries
  // twice.
  auto work = [results, dirs = std::move(search_dirs), refs = std::move(references)]() {
    // The folders are canonicalised once for the batch and serve as their own roots.
    std::vector<std::optional<fs::path>> roots;
    roots.reserve(dirs.size());
    for (const auto& dir : dirs) roots.push_back(canonical_of(dir));
    results->reserve(refs.size());
    for (const auto& ref : refs) results->push_back(resolve_relative_reference(dirs, roots, ref));
  };
  try {
    co_await rt::spawn_blocking(std::move(work));
  } catch (...) {
    failed = true;
  }
  // A failed or incomplete run gives an empty result for every reference, so index i of the answer
  // still belongs to reference i.
  if (failed || results->size() != count) co_return std::vector<std::optional<fs::path>>(count);
  co_return std::move(*results);
}

}  // namespace qelvok::lsp::access

namespace qelvok::lsp::server {

rt::JoinHandle<std::optional<std::string>> spawn_authorized_read(std::string uri, access::SharedRoots roots,
                                                                 SharedSpan span) {
  // The lambda captures nothing and takes its data as parameters, which are kept in the coroutine
  // frame. Captures would live in the closure, which is gone once this function returns.
  auto work = [](std::string uri, access::SharedRoots roots, SharedSpan span) -> rt::Task<std::optional<std::string>> {
    // The blocking work owns its inputs and its result: it runs to its end even when this task
    // is aborted.
    auto text = std::make_shared<std::optional<std::string>>();
    auto read = [text, uri = std::move(uri), roots = std::move(roots)]() {
      // Without roots nothing is authorised. Missing roots, a refusal, an unreadable file and one
      // over the cap all leave the text empty, so the caller cannot tell them apart.
      if (!roots) return;
      auto path = access::authorize_read(uri, *roots);
      if (!path) return;
      auto capped = access::read_capped(*path);
      if (capped.kind == access::CappedRead::Kind::Text) *text = std::move(capped.text);
    };
    co_await rt::spawn_blocking(entered_in(std::move(span), std::move(read)));
    co_return std::move(*text);
  };
  return rt::spawn(work(std::move(uri), std::move(roots), std::move(span)));
}

}  // namespace qelvok::lsp::server
