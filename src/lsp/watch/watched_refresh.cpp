// Refresh of the changed files of a watched batch, one file at a time. The document-store and
// stat-record mutexes are each held only for a lookup or an insertion, never across an await.
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "info/workspace_info.hpp"
#include "lsp/access/access.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

namespace fs = std::filesystem;

bool is_open(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.document_store_mutex);
  return state.document_store.find(uri) != nullptr;
}

// Whether nothing exists at the path any more (checked without following a final link).
bool vanished(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// The path a URI names when nothing exists there and the edit check accepts it (a missing file
// inside the workspace); none otherwise.
bool vanished_inside_workspace(ServerState& state, std::string_view uri) {
  access::SharedRoots roots;
  {
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.edit_roots;
  }
  if (!roots) return false;
  const auto checked = access::authorize_edit_uri(uri, *roots);
  const auto* path = std::get_if<fs::path>(&checked);
  return path != nullptr && vanished(*path);
}

std::optional<fs::path> authorised_read_path(ServerState& state, std::string_view uri) {
  access::SharedRoots roots;
  {
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.read_roots;
  }
  if (!roots) return std::nullopt;
  return access::authorize_read(uri, *roots);
}

bool stat_recorded(ServerState& state, std::string_view uri, const WatchedStat& stat) {
  auto& files = *state.watched_files;
  std::lock_guard lock(files.stats_mutex);
  auto it = files.watched_stats.find(uri);
  return it != files.watched_stats.end() && it->second == stat;
}

void record_stat(ServerState& state, const std::string& uri, const WatchedStat& stat) {
  auto& files = *state.watched_files;
  std::lock_guard lock(files.stats_mutex);
  files.watched_stats.insert_or_assign(uri, stat);
}

// What the indexes hold of the file's definitions.
std::uint64_t definitions_fingerprint(ServerState& state, std::string_view uri) {
  std::shared_lock lock(state.workspace_info_mutex);
  return info::file_fingerprint(state.workspace_info, uri);
}

bool is_abort(const std::exception& e) {
  const auto* system = dynamic_cast<const boost::system::system_error*>(&e);
  return system != nullptr && system->code() == boost::asio::error::operation_aborted;
}

// How the read of one file ended.
struct ReadResult {
  std::optional<std::string> text;
  std::optional<std::string> failure;  // the read task failed
  bool gone = false;                   // nothing exists at the path any more
  bool utf16 = false;                  // UTF-16 text, not read
};

rt::Task<ReadResult> read_file(fs::path path) {
  ReadResult result;
  try {
    auto work = rt::spawn_blocking([path]() {
      auto read = access::read_capped(path);
      ReadResult out;
      if (read.kind == access::CappedRead::Kind::Text && read.utf16) {
        out.utf16 = true;
      } else if (read.kind == access::CappedRead::Kind::Text) {
        out.text = std::move(read.text);
      } else {
        out.gone = vanished(path);
      }
      return out;
    });
    result = co_await std::move(work);
  } catch (const std::exception& e) {
    if (is_abort(e)) throw;
    result.failure = e.what();
  }
  co_return result;
}

// One file: true unless the validation limiter closed.
rt::Task<bool> refresh_one(const std::shared_ptr<ServerHandle>& handle, const std::string& uri, BatchEffects& effects,
                           std::vector<std::string>& gone) {
  auto& state = *handle->state;
  if (server::is_document_excluded(state, uri)) {
    effects.views_changed = true;
    validate::retract_file(state, uri);
    if (boost::urls::parse_uri(uri)) {
      auto publish = validate::publish_diagnostics(handle->client, handle->state, uri, validate::DiagnosticList{},
                                                   std::nullopt, std::nullopt, true);
      co_await std::move(publish);
    }
    co_return true;
  }
  if (is_open(state, uri)) co_return true;
  const std::string path_text = paths::uri_to_path_string(uri);

  const auto path = authorised_read_path(state, uri);
  if (!path) {
    // A file deleted after its change was reported (its folder with it) is a deletion.
    if (vanished_inside_workspace(state, uri)) {
      gone.push_back(uri);
    } else {
      QELVOK_DEBUG(kWatchedTarget, "watched file outside the access boundary; skipping", {"uri", uri});
    }
    co_return true;
  }

  const auto stat = watched_stat_of(*path);
  if (!stat && vanished(*path)) {
    gone.push_back(uri);
    co_return true;
  }
  if (stat && stat_recorded(state, uri, *stat)) {
    QELVOK_DEBUG(kWatchedTarget, "watched file unchanged (stat match); skipping", {"uri", uri});
    co_return true;
  }

  auto reading = read_file(*path);
  ReadResult read = co_await std::move(reading);
  if (read.failure) {
    QELVOK_WARN(kWatchedTarget, "read task panicked for watched file " + path_text + ": " + *read.failure);
    co_return true;
  }
  if (read.utf16) {
    QELVOK_WARN(kWatchedTarget, "could not read watched file " + path_text + ": " + std::string(support::kUtf16NotRead));
    co_return true;
  }
  if (!read.text) {
    if (read.gone) {
      gone.push_back(uri);
    } else {
      QELVOK_WARN(kWatchedTarget, "could not read watched file " + path_text);
    }
    co_return true;
  }
  auto text = std::make_shared<const std::string>(std::move(*read.text));

  auto acquire = validate::acquire_validation_permit(handle->state);
  auto permit = co_await std::move(acquire);
  if (!permit) co_return false;

  validate::DiagnosticList diagnostics;
  if (paths::is_localisation_file(uri)) {
    auto keys = std::make_shared<support::TextSet>();
    auto run = validate::run_document_validation(std::nullopt, handle, uri, text, nullptr, keys,
                                                 ValidationReason::Watched);
    auto validated = co_await std::move(run);
    if (!validated) co_return true;
    diagnostics = std::move(validated->diagnostics);
    for (const auto& key : *keys) effects.affected_loc_keys.insert(key);
  } else {
    const std::uint64_t before = definitions_fingerprint(state, uri);
    auto run = parse_and_validate(handle, uri, text, std::nullopt, ValidationReason::Watched);
    diagnostics = co_await std::move(run);
    // A file created, restored or edited on disk that defines other names than before: the open
    // documents using them are checked again by the batch, with or without a known-file set.
    if (definitions_fingerprint(state, uri) != before) effects.definitions_changed = true;
  }
  effects.views_changed = true;
  {
    // Read and indexed now: no longer a file the scan left unread.
    std::lock_guard lock(state.unread_scripts_mutex);
    state.unread_scripts.erase(uri);
  }

  if (stat) record_stat(state, uri, *stat);
  if (boost::urls::parse_uri(uri)) {
    auto publish = validate::publish_after_close(handle->client, handle->state, uri, std::move(diagnostics),
                                                 support::fnv1a64(*text));
    co_await std::move(publish);
  }
  co_return true;
}

}  // namespace

std::optional<WatchedStat> watched_stat_of(const fs::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  WatchedStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    out.modified = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                   static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  return out;
}

rt::Task<bool> refresh_changed_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> changes,
                                     BatchEffects& effects) {
  std::vector<std::string> gone;
  for (const auto& uri : changes) {
    auto one = refresh_one(handle, uri, effects, gone);
    if (!co_await std::move(one)) co_return false;
  }
  if (!gone.empty()) {
    QELVOK_DEBUG(kWatchedTarget, "changed watched files no longer exist; removing them", {"count", gone.size()});
    effects.views_changed = true;
    auto removal = remove_deleted_files(handle, std::move(gone), effects);
    co_await std::move(removal);
  }
  co_return true;
}

}  // namespace qelvok::lsp::scan::watched
