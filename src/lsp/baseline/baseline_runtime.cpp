/*
 * Loads the diagnostics baseline into the shared publication state, derives baseline keys for
 * diagnostics, and writes a new baseline file in two steps. An applied reload raises the epoch,
 * and key computation stamps its result with the epoch it saw before reading any text, so results
 * from before a reload can be told apart. For a capture, the sorted key text goes to
 * write_capture, which checks the sources and returns a guard owning the temporary file;
 * commit_capture consumes that guard and renames the file over the target. File work runs on
 * blocking threads, and mutexes are released before notifications are sent.
 */
#include "lsp/baseline/baseline_runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <boost/json.hpp>

#include "file_manager/driver/baseline_keys.hpp"
#include "file_manager/text_file.hpp"
#include "lsp/access/access.hpp"
#include "lsp/baseline/baseline_file.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "profiling/profiling.hpp"
#include "support/hash.hpp"

namespace qelvok::lsp {

namespace fs = std::filesystem;

bool PublicationState::baseline_usable() const {
  // A null pointer, a missing file, an unconfigured baseline and a file holding only comments all
  // count as not usable.
  const auto* loaded = baseline ? std::get_if<DiagnosticsBaseline>(baseline.get()) : nullptr;
  return loaded != nullptr && !loaded->keys.empty();
}

}  // namespace qelvok::lsp

namespace qelvok::lsp::baseline_runtime {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kBaselineTarget = "qelvok_lsp::baseline_runtime";

bool same_outcome(const BaselineLoadOutcome& a, const BaselineLoadOutcome& b) {
  if (a.index() != b.index()) return false;
  if (const auto* missing = std::get_if<BaselineMissing>(&a)) return missing->path == std::get<BaselineMissing>(b).path;
  if (const auto* loaded = std::get_if<DiagnosticsBaseline>(&a)) {
    const auto& other = std::get<DiagnosticsBaseline>(b);
    return loaded->path == other.path && loaded->keys == other.keys;
  }
  if (const auto* error = std::get_if<BaselineError>(&a)) return *error == std::get<BaselineError>(b);
  // Reached only when both sides are BaselineNotConfigured, which carries no data to compare.
  return true;
}

struct LoadResult {
  // Kept apart from the outcome, so the resolved path survives even when loading the file then
  // fails.
  std::optional<fs::path> target;
  BaselineLoadOutcome outcome;
};

// The 1-based line a diagnostic is keyed by: "baselineLine" of its data when that is a
// non-negative integer (its low 32 bits), else its start line + 1.
std::uint32_t key_line(const protocol::Diagnostic& diagnostic) {
  if (diagnostic.data) {
    if (const auto* object = diagnostic.data->if_object()) {
      if (const auto* line = object->if_contains("baselineLine")) {
        if (line->is_uint64()) return static_cast<std::uint32_t>(line->get_uint64());
        if (line->is_int64() && line->get_int64() >= 0) return static_cast<std::uint32_t>(line->get_int64());
      }
    }
  }
  return diagnostic.range.start.line + 1;
}

// What the key computation copies out before it goes to the blocking pool.
struct KeyInputs {
  fs::path root;
  access::SharedRoots read_roots;
};

std::string os_error(int error) { return std::generic_category().message(error); }

}  // namespace

rt::Task<bool> reload(std::shared_ptr<ServerHandle> handle, std::string setting) {
  auto& state = *handle->state;
  std::optional<fs::path> folder;
  {
    // The folder is copied out so that the settings lock is released before the coroutine
    // suspends.
    std::shared_lock lock(state.settings_mutex);
    const auto& folders = state.settings.roots.workspace_folders;
    if (!folders.empty()) folder = folders.front();
  }
  LoadResult loaded;
  std::optional<std::string> message;
  try {
    auto work = rt::spawn_blocking([folder, setting]() {
      LoadResult out;
      if (!folder) {
        // Without a workspace folder an empty setting is simply unconfigured, while a non-empty
        // one is an error the user gets to see.
        if (setting.empty()) {
          out.outcome = BaselineNotConfigured{};
        } else {
          out.outcome = BaselineError{BaselineError::Kind::InvalidTarget, {}, "no workspace root", 0};
        }
        return out;
      }
      auto resolved = resolve_baseline_target(*folder, setting);
      if (auto* path = std::get_if<fs::path>(&resolved)) out.target = std::move(*path);
      out.outcome = load_baseline(*folder, setting);
      return out;
    });
    loaded = co_await std::move(work);
  } catch (const std::exception& e) {
    // An exception installs the same state as having no baseline, and the message alone records
    // that something failed.
    loaded.outcome = BaselineNotConfigured{};
    message = std::string("diagnostics baseline load failed: ") + e.what();
  } catch (...) {
    loaded.outcome = BaselineNotConfigured{};
    message = "diagnostics baseline load failed";
  }
  // Errors are turned into message text here, so a BaselineError is never installed. The text must
  // be built first, because error points into the outcome that the next assignment replaces.
  if (const auto* error = std::get_if<BaselineError>(&loaded.outcome)) {
    message = display_text(*error);
    loaded.outcome = BaselineNotConfigured{};
  }

  bool changed = false;
  {
    // The document-sync lock comes first, in the documented order. Awaiting it before taking the
    // mutex also means the mutex is not held across a suspension.
    auto sync = co_await state.document_sync.lock();
    std::lock_guard lock(state.publication_mutex);
    auto& publication = state.publication;
    const bool same = setting == publication.baseline_setting &&
                      same_outcome(loaded.outcome, *publication.baseline) && message == publication.baseline_message;
    if (!same) {
      changed = true;
      publication.baseline_setting = setting;
      publication.baseline_target = loaded.target;
      // A new object is installed instead of changing the old one, so anyone still holding the
      // earlier pointer keeps a consistent baseline.
      publication.baseline = std::make_shared<const BaselineLoadOutcome>(std::move(loaded.outcome));
      publication.baseline_message = message;
      ++publication.epoch;
      // These counts were made against the previous baseline and would be wrong for the new one.
      publication.suppressed.clear();
      publication.suppressed_total = 0;
      if (publication.capture) publication.capture->capture_stale = true;
      publication.refresh_external_roots();
    }
  }
  // Both locks have been released by now, so the sends below do not hold up publishing.
  if (!changed) co_return false;
  QELVOK_INFO(kBaselineTarget, "diagnostics baseline changed", {"setting", setting});
  auto status = notify_baseline_status(handle->client, json::value(json::object{{"suppressed", std::uint64_t{0}}}));
  co_await std::move(status);
  if (message) {
    auto show = handle->client.send_notification("window/showMessage",
                                                 json::value(json::object{{"type", 2}, {"message", *message}}));
    co_await std::move(show);
  }
  co_return true;
}

rt::Task<DocumentBaselineKeys> apply_to_document(std::optional<std::uint64_t> expected_hash,
                                                 std::optional<std::int32_t> version,
                                                 std::shared_ptr<ServerState> state, std::string uri,
                                                 const std::vector<protocol::Diagnostic>& diagnostics) {
  DocumentBaselineKeys result;
  bool capture_running = false;
  bool usable = false;
  {
    // The flags and the epoch are read under one lock so that they describe the same baseline. If
    // a reload happens later, the result still carries the older epoch.
    std::lock_guard lock(state->publication_mutex);
    capture_running = state->publication.capture.has_value();
    usable = state->publication.baseline_usable();
    result.epoch = state->publication.epoch;
  }
  // With an expected hash, a running capture also wants documents that have no diagnostics, and
  // gets an empty key list plus the text hash. Without a hash, an empty list is skipped.
  result.capture_wants_snapshot = capture_running && (expected_hash.has_value() || !diagnostics.empty());
  if (!(capture_running || usable) || (diagnostics.empty() && !result.capture_wants_snapshot)) co_return result;

  KeyInputs inputs;
  {
    std::shared_lock lock(state->settings_mutex);
    const auto& roots = state->settings.roots;
    // Rules files are keyed against the rules directory and other documents against the first
    // workspace folder. If the needed root is not set, the result goes back without keys.
    if (paths::is_rules_file(paths::uri_to_path_string(uri))) {
      if (!roots.rules_dir) co_return result;
      inputs.root = *roots.rules_dir;
    } else {
      if (roots.workspace_folders.empty()) co_return result;
      inputs.root = roots.workspace_folders.front();
    }
    inputs.read_roots = roots.read_roots;
  }

  // The lines, code and message of each diagnostic, copied so the blocking work owns them.
  struct Item {
    std::uint32_t line;
    std::string code;
    std::string message;
  };
  std::vector<Item> items;
  items.reserve(diagnostics.size());
  // The caller's list must stay alive until this copy is done; it is not touched after the
  // coroutine suspends. A missing code is keyed as the empty string.
  for (const auto& d : diagnostics) items.push_back(Item{key_line(d), d.code.value_or(std::string()), d.message});

  // The result is captured by copy, so each early return in the lambda still hands back the epoch
  // and the snapshot flag, just without keys.
  auto work = rt::spawn_blocking([state, uri, version, expected_hash, inputs = std::move(inputs),
                                  items = std::move(items), result]() mutable -> DocumentBaselineKeys {
    std::error_code ec;
    fs::path root = fs::canonical(inputs.root, ec);
    // A root that cannot be canonicalised is used as configured.
    if (ec) root = inputs.root;
    const auto source = access::authorize_read(uri, inputs.read_roots ? *inputs.read_roots : access::RootList{});
    if (!source) return result;
    SharedText text;
    std::optional<std::int32_t> open_version;
    bool open = false;
    {
      // The lock covers only the lookup. The shared text pointer keeps the contents alive for
      // hashing after it is released.
      std::lock_guard lock(state->document_store_mutex);
      if (const auto* doc = state->document_store.find(uri)) {
        open = true;
        text = doc->text;
        open_version = doc->version;
      }
    }
    if (open) {
      // For an open document the disk is not consulted, since the editor's text may differ from
      // the file. A missing or different version gives no keys.
      if (!version || !open_version || *version != *open_version || !text) return result;
    } else {
      auto read = access::read_capped(*source);
      if (read.kind != access::CappedRead::Kind::Text) return result;
      text = std::make_shared<const std::string>(std::move(read.text));
    }
    const auto hash = support::fnv1a64(*text);
    // Keys built from text other than the one validated could pair a diagnostic with the wrong
    // line, so a differing hash gives none.
    if (expected_hash && *expected_hash != hash) return result;
    const auto lines = driver::split_baseline_lines(*text);
    const auto path_text = file_manager::path_key(*source);
    const driver::BaselineKeyer keyer(root, path_text, *source);
    std::vector<std::pair<BaselineKey, BaselineKey>> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
      keys.emplace_back(keyer.text_key(item.code, item.message, driver::baseline_line_text(lines, item.line)),
                        keyer.line_key(item.code, item.message, item.line));
    }
    result.keys = std::move(keys);
    result.source_path = *source;
    result.open_version = open_version;
    result.text_hash = hash;
    return result;
  });
  try {
    result = co_await std::move(work);
  } catch (...) {
    QELVOK_DEBUG(kBaselineTarget, "baseline keys not computed", {"uri", uri});
  }
  co_return result;
}

rt::Task<void> notify_baseline_status(jsonrpc::Client client, json::value params) {
  auto send = client.send_notification("diagnosticsBaselineStatus", std::move(params));
  co_await std::move(send);
}

rt::Task<void> notify_suppressed_total(jsonrpc::Client client, std::shared_ptr<ServerState> state) {
  std::uint64_t total = 0;
  {
    std::lock_guard lock(state->publication_mutex);
    // The total is copied so that the publication lock is not held while sending.
    total = state->publication.suppressed_total;
  }
  auto send = notify_baseline_status(std::move(client), json::value(json::object{{"suppressed", total}}));
  co_await std::move(send);
}

CaptureGuard::CaptureGuard(fs::path temporary, fs::path target)
    : temporary_(std::move(temporary)), target_(std::move(target)) {}

CaptureGuard::CaptureGuard(CaptureGuard&& other) noexcept
    : temporary_(std::move(other.temporary_)), target_(std::move(other.target_)), armed_(other.armed_) {
  // Disarming the source leaves exactly one guard responsible for the file; otherwise its
  // destructor could remove a path the new guard still needs.
  other.armed_ = false;
}

CaptureGuard& CaptureGuard::operator=(CaptureGuard&& other) noexcept {
  // Without this check, a self-move would delete the guard's own temporary file.
  if (this == &other) return *this;
  if (armed_) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
  temporary_ = std::move(other.temporary_);
  target_ = std::move(other.target_);
  armed_ = other.armed_;
  other.armed_ = false;
  return *this;
}

CaptureGuard::~CaptureGuard() {
  if (!armed_) return;
  std::error_code ignored;
  // After a successful rename the temporary path no longer exists and this does nothing. Errors
  // are dropped because a destructor has no way to report them.
  fs::remove(temporary_, ignored);
}

std::variant<CaptureGuard, std::string> write_capture(ServerState& state, const std::vector<SourceSnapshot>& snapshots,
                                                      const fs::path& root, const fs::path& target,
                                                      const std::string& file_text) {
  for (const auto& snapshot : snapshots) {
    const std::string changed = snapshot.uri + " changed during capture; retry";
    {
      std::lock_guard lock(state.document_store_mutex);
      const auto& store = state.document_store;
      const auto* doc = store.find(snapshot.uri);
      // A snapshot with a version came from an open document, which must still be open with the
      // same version and stored hash. Closing it since then counts as a change.
      if (snapshot.version) {
        const auto hash = store.text_hashes.find(snapshot.uri);
        if (doc == nullptr || doc->version != *snapshot.version || hash == store.text_hashes.end() ||
            hash->second != snapshot.text_hash) {
          return changed;
        }
        continue;
      }
      // This snapshot was keyed from disk, so a document opened since then may hold different
      // text.
      if (doc != nullptr) return changed;
    }
    auto read = access::read_capped(snapshot.source_path);
    const auto shown = profiling::utf8_lossy(snapshot.source_path.native());
    if (read.kind != access::CappedRead::Kind::Text) return "Could not verify " + shown;
    if (support::fnv1a64(read.text) != snapshot.text_hash) return shown + " changed during capture; retry";
  }
  std::error_code ec;
  const auto canonical_root = fs::canonical(root, ec);
  if (ec) return ec.message();
  const auto authorised = access::authorize_edit_path(target.is_absolute() ? target : canonical_root / target,
                                                      access::RootList{canonical_root});
  if (const auto* refusal = std::get_if<access::EditTargetRefusal>(&authorised)) {
    return std::string(access::refusal_text(*refusal));
  }
  const auto& path = std::get<fs::path>(authorised);
  // The second test catches a file-system root, whose parent is itself.
  if (!path.has_parent_path() || path.parent_path() == path) return std::string("Baseline has no parent directory");
  const auto parent = path.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return ec.message();
  // The file sits beside the target so that the later rename stays within one directory. Process
  // 4321 writes ".qelvok-baseline-4321.tmp".
  const auto temporary = parent / (".qelvok-baseline-" + std::to_string(::getpid()) + ".tmp");
  {
    // The path is recorded and the external roots refreshed before the file is created.
    std::lock_guard lock(state.publication_mutex);
    if (state.publication.capture) {
      state.publication.capture->temporary_path = temporary;
      state.publication.refresh_external_roots();
    }
  }
  // O_EXCL makes an existing file of this name an error instead of overwriting it.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return os_error(errno);
  // The guard is created only after the open succeeds, so a file this call did not create is not
  // removed. From here on, every error return deletes the temporary file.
  CaptureGuard guard(temporary, path);
  std::size_t written = 0;
  while (written < file_text.size()) {
    const ssize_t n = ::write(fd, file_text.data() + written, file_text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return os_error(error);
    }
    // A write may be partial: if 60 of 100 bytes are accepted, the next call starts at offset 60
    // and asks for 40.
    written += static_cast<std::size_t>(n);
  }
  // The contents are flushed before the rename can put them in place of the old baseline. errno is
  // saved first because close may overwrite it.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error(error);
  }
  if (::close(fd) != 0) return os_error(errno);
  return guard;
}

// The guard is taken by value, so returning on any failure destroys it and removes the temporary
// file.
std::optional<std::string> commit_capture(CaptureGuard guard) {
  const auto& target = guard.target();
  if (!target.has_parent_path() || target.parent_path() == target) return std::string("Baseline has no parent directory");
  const auto authorised = access::authorize_edit_path(target, access::RootList{target.parent_path()});
  if (const auto* refusal = std::get_if<access::EditTargetRefusal>(&authorised)) {
    return std::string(access::refusal_text(*refusal));
  }
  // The authorised path must equal the one chosen when the temporary file was written; a different
  // result means the target now leads elsewhere.
  if (std::get<fs::path>(authorised) != target) return std::string("Baseline target changed during capture");
  std::error_code ec;
  fs::rename(guard.temporary(), target, ec);  // replaces the target atomically
  if (ec) return ec.message();
  return std::nullopt;  // the guard finds nothing left to remove
}

std::string capture_file_text(const TextMap<CaptureRecord>& records) {
  std::vector<BaselineKey> keys;
  for (const auto& [uri, record] : records) keys.insert(keys.end(), record.text_keys.begin(), record.text_keys.end());
  // Sorting puts equal keys next to each other, which std::unique relies on: 5, 3, 5 becomes 3, 5.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string text;
  // Each key takes 16 digits plus a separator, so three keys reserve 51 bytes and use 50.
  text.reserve(keys.size() * 17);
  for (const auto key : keys) {
    if (!text.empty()) text.push_back('\n');
    text.append(driver::baseline_key_hex(key));
  }
  return text;
}

}  // namespace qelvok::lsp::baseline_runtime
