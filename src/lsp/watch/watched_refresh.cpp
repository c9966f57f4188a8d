// Refresh of the changed files of a watched batch: every file is read first, then they are applied
// (removed, dropped, indexed, validated). The document-store and stat-record mutexes are each held
// only for a lookup or an insertion, never across an await.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "info/workspace_info.hpp"
#include "lsp/access/access.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/scan/utf16_files.hpp"
#include "lsp/watch/closed_dependents.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "lsp/core/state.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "parser/parser.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

namespace fs = std::filesystem;

bool workspace_wide_diagnostics(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.workspace_wide_diagnostics;
}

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

// The record of the content last applied when its stat equals `stat`; none otherwise.
std::optional<WatchedRecord> record_matching(ServerState& state, std::string_view uri, const WatchedStat& stat) {
  auto& files = *state.watched_files;
  std::lock_guard lock(files.stats_mutex);
  auto it = files.watched_stats.find(uri);
  if (it == files.watched_stats.end() || !(it->second.stat == stat)) return std::nullopt;
  return it->second;
}

void record_stat(ServerState& state, const std::string& uri, WatchedRecord record,
                 std::optional<std::uint64_t> text_hash) {
  record.text_hash = text_hash;
  auto& files = *state.watched_files;
  std::lock_guard lock(files.stats_mutex);
  files.watched_stats.insert_or_assign(uri, std::move(record));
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

// The names whose definitions changed between `before` and `after` (both a file's defined names):
// those only one of them holds, or, when the two hold the same names (a definition changed its
// type or kind), all of them.
void note_changed_names(const support::TextSet& before, const support::TextSet& after, support::TextSet& out) {
  bool differ = false;
  for (const auto& name : before) {
    if (!after.contains(name)) {
      out.insert(name);
      differ = true;
    }
  }
  for (const auto& name : after) {
    if (!before.contains(name)) {
      out.insert(name);
      differ = true;
    }
  }
  if (!differ) out.insert(after.begin(), after.end());
}

// A changed file read from disk, waiting to be applied.
struct ReadFile {
  std::string uri;
  std::optional<WatchedRecord> stat;
  SharedText text;
  std::uint64_t text_hash = 0;
};

// What reading the batch's files found.
struct BatchReads {
  std::vector<ReadFile> texts;
  std::vector<std::string> gone;
  // Script files that hold UTF-16 text, with their stats.
  std::vector<std::pair<std::string, std::optional<WatchedRecord>>> utf16;
};

bool is_script(std::string_view uri) {
  return !paths::is_localisation_file(uri) && !has_localisation_extension(uri) && !paths::is_rules_file(uri);
}

// One file up to its read: an excluded file is retracted, an open or refused one, one whose
// settled stat matches the content last applied, one whose stat matches it unsettled and whose
// text is the same, and one that could not be read are skipped; what is left is added to `reads`.
rt::Task<void> read_one(const std::shared_ptr<ServerHandle>& handle, const std::string& uri, BatchEffects& effects,
                        BatchReads& reads) {
  auto& state = *handle->state;
  if (server::is_document_excluded(state, uri)) {
    effects.views_changed = true;
    // Its names are the batch's: the closed files that use them are revalidated with the rest.
    for (auto& name : validate::retract_file(state, uri)) effects.changed_names.insert(std::move(name));
    validate::rebuild_open_document_graph(state);
    if (boost::urls::parse_uri(uri)) {
      auto publish = validate::publish_diagnostics(handle->client, handle->state, uri, validate::DiagnosticList{},
                                                   std::nullopt, std::nullopt, true);
      co_await std::move(publish);
    }
    co_return;
  }
  if (is_open(state, uri)) co_return;
  const std::string path_text = paths::uri_to_path_string(uri);

  const auto path = authorised_read_path(state, uri);
  if (!path) {
    // A file deleted after its change was reported (its folder with it) is a deletion.
    if (vanished_inside_workspace(state, uri)) {
      reads.gone.push_back(uri);
    } else {
      QELVOK_DEBUG(kWatchedTarget, "watched file outside the access boundary; skipping", {"uri", uri});
    }
    co_return;
  }

  const auto stat = watched_stat_of(*path);
  if (!stat && vanished(*path)) {
    reads.gone.push_back(uri);
    co_return;
  }
  std::optional<WatchedRecord> recorded;
  if (stat) recorded = record_matching(state, uri, stat->stat);
  if (recorded && recorded->settled) {
    QELVOK_DEBUG(kWatchedTarget, "watched file unchanged (stat match); skipping", {"uri", uri});
    co_return;
  }

  auto reading = read_file(*path);
  ReadResult read = co_await std::move(reading);
  if (read.failure) {
    QELVOK_WARN(kWatchedTarget, "read task panicked for watched file " + path_text + ": " + *read.failure);
    co_return;
  }
  if (read.utf16) {
    QELVOK_WARN(kWatchedTarget,
                "could not read watched file " + path_text + ": " + std::string(support::kUtf16NotRead));
    // A script file holds nothing the server can read any more: it is dropped and recorded as
    // unread, as a scan finds it. Other files keep what they gave.
    if (is_script(uri)) reads.utf16.emplace_back(uri, stat);
    co_return;
  }
  if (!read.text) {
    if (read.gone) {
      reads.gone.push_back(uri);
    } else {
      QELVOK_WARN(kWatchedTarget, "could not read watched file " + path_text);
    }
    co_return;
  }
  const std::uint64_t text_hash = support::fnv1a64(*read.text);
  if (recorded && recorded->text_hash == text_hash) {
    // The stat the content was applied with is the same, but was taken too near its change time
    // to tell a later write apart: the text tells it.
    record_stat(state, uri, *stat, text_hash);
    QELVOK_DEBUG(kWatchedTarget, "watched file unchanged (same text); skipping", {"uri", uri});
    co_return;
  }
  reads.texts.push_back(ReadFile{uri, stat, std::make_shared<const std::string>(std::move(*read.text)), text_hash});
}

// Read and applied: no longer a file left unread; its stat recorded; its diagnostics published.
rt::Task<void> finish_file(const std::shared_ptr<ServerHandle>& handle, const ReadFile& file,
                           validate::DiagnosticList diagnostics, BatchEffects& effects) {
  auto& state = *handle->state;
  effects.views_changed = true;
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    state.unread_scripts.erase(file.uri);
  }
  forget_utf16_file(state, file.uri);
  if (file.stat) record_stat(state, file.uri, *file.stat, file.text_hash);
  if (!boost::urls::parse_uri(file.uri)) co_return;
  const bool script = is_script(file.uri);
  // Before the workspace is indexed the list goes out empty, and with workspace-wide diagnostics
  // off it is not shown: the kept lists are marked out of date (the closed users are not validated
  // again either).
  if (script && !validate::closed_lists_published_now(state) && !workspace_wide_diagnostics(state)) {
    // A closed script's findings are not shown with workspace-wide diagnostics off: they are kept
    // (and counted for a loaded baseline) as a scan records them.
    auto record = validate::record_closed_document(handle->state, file.uri, std::move(diagnostics),
                                                   file.text_hash);
    if (co_await std::move(record)) {
      auto status = baseline_runtime::notify_suppressed_total(handle->client, handle->state);
      co_await std::move(status);
    }
    co_return;
  }
  auto publish = validate::publish_after_close(handle->client, handle->state, file.uri, std::move(diagnostics),
                                               file.text_hash);
  co_await std::move(publish);
}

// Indexes the script files (parse, index, inline-script entry) without validating them, so that
// each is validated against every file of the batch. Runs on the blocking pool.
rt::Task<void> index_scripts(const std::shared_ptr<ServerHandle>& handle, std::vector<ReadFile> files) {
  auto state = handle->state;
  std::shared_ptr<const std::string> root_key;
  {
    std::shared_lock lock(state->settings_mutex);
    root_key = state->settings.roots.root_key;
  }
  auto work = [state, files = std::move(files), root_key = std::move(root_key)] {
    for (const auto& file : files) {
      if (is_open(*state, file.uri)) continue;
      string_table::StringTable strings = state->strings;
      const parser::ParsedFile tree = parser::parse_string(*file.text, strings);
      const std::string relative = paths::root_relative_text(file.uri, root_key);
      index_parsed_file_as(*state, file.uri, tree, std::nullopt, relative, false);
      if (auto name = validate::refresh_inline_script(*state, file.uri, *file.text, std::nullopt)) {
        std::lock_guard lock(state->pending_usage_names_mutex);
        state->pending_usage_names.insert(validate::case_insensitive_hash(*name));
      }
    }
  };
  auto indexing = rt::spawn_blocking(std::move(work));
  co_await std::move(indexing);
}

}  // namespace

std::optional<WatchedRecord> watched_stat_of(const fs::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  struct ::timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto nanoseconds = [](const struct ::timespec& time) -> unsigned __int128 {
    if (time.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(time.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(time.tv_nsec);
  };
  WatchedRecord out;
  out.stat.size = static_cast<std::uint64_t>(st.st_size);
  out.stat.modified = nanoseconds(st.st_mtim);
  out.stat.changed = nanoseconds(st.st_ctim);
  out.stat.inode = static_cast<std::uint64_t>(st.st_ino);
  out.stat.device = static_cast<std::uint64_t>(st.st_dev);
  constexpr unsigned __int128 kSettledAfter = 2'000'000'000u;
  out.settled = out.stat.changed + kSettledAfter <= nanoseconds(now);
  return out;
}

rt::Task<bool> refresh_changed_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> changes,
                                     BatchEffects& effects) {
  auto& state = *handle->state;
  const ClosedValidationWindow window(state);
  BatchReads reads;
  for (const auto& uri : changes) {
    auto one = read_one(handle, uri, effects, reads);
    co_await std::move(one);
  }
  if (!reads.gone.empty()) {
    QELVOK_DEBUG(kWatchedTarget, "changed watched files no longer exist; removing them", {"count", reads.gone.size()});
    effects.views_changed = true;
    auto removal = remove_deleted_files(handle, std::move(reads.gone), effects);
    co_await std::move(removal);
  }
  if (!reads.utf16.empty()) {
    effects.views_changed = true;
    std::vector<std::string> uris;
    for (const auto& [uri, stat] : reads.utf16) uris.push_back(uri);
    auto drop = drop_utf16_files(handle, std::move(uris), effects);
    co_await std::move(drop);
    // Applied as they are: the same content reported again is skipped on its stat.
    for (const auto& [uri, stat] : reads.utf16) {
      if (stat) record_stat(state, uri, *stat, std::nullopt);
    }
  }

  // Localisation files first: the keys they define are recorded before the scripts that use
  // them are checked.
  std::vector<ReadFile> scripts;
  std::vector<ReadFile> others;
  for (auto& file : reads.texts) {
    if (paths::is_localisation_file(file.uri)) {
      auto acquire = validate::acquire_validation_permit(handle->state);
      auto permit = co_await std::move(acquire);
      if (!permit) co_return false;
      auto keys = std::make_shared<support::TextSet>();
      auto run = validate::run_document_validation(std::nullopt, handle, file.uri, file.text, nullptr, keys,
                                                   ValidationReason::Watched);
      auto validated = co_await std::move(run);
      if (!validated) continue;
      for (const auto& key : *keys) effects.affected_loc_keys.insert(key);
      auto finish = finish_file(handle, file, std::move(validated->diagnostics), effects);
      co_await std::move(finish);
    } else {
      (is_script(file.uri) ? scripts : others).push_back(std::move(file));
    }
  }

  // The script files are indexed together, then validated one at a time against the whole batch.
  struct Before {
    std::uint64_t fingerprint = 0;
    support::TextSet names;
  };
  std::vector<Before> before(scripts.size());
  {
    std::shared_lock lock(state.workspace_info_mutex);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      before[i] = Before{info::file_fingerprint(state.workspace_info, scripts[i].uri),
                         defined_names(state.workspace_info, scripts[i].uri)};
    }
  }
  if (!scripts.empty()) {
    auto acquire = validate::acquire_validation_permit(handle->state);
    auto permit = co_await std::move(acquire);
    if (!permit) co_return false;
    auto indexing = index_scripts(handle, scripts);
    co_await std::move(indexing);
  }
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const ReadFile& file = scripts[i];
    auto acquire = validate::acquire_validation_permit(handle->state);
    auto permit = co_await std::move(acquire);
    if (!permit) co_return false;
    auto run = parse_and_validate(handle, file.uri, file.text, std::nullopt, ValidationReason::Watched);
    auto diagnostics = co_await std::move(run);
    // A file created, restored or edited on disk that defines other names than before: the
    // documents using them are checked again by the batch, with or without a known-file set.
    std::uint64_t fingerprint = 0;
    support::TextSet names;
    {
      std::shared_lock lock(state.workspace_info_mutex);
      fingerprint = info::file_fingerprint(state.workspace_info, file.uri);
      names = defined_names(state.workspace_info, file.uri);
    }
    if (fingerprint != before[i].fingerprint) {
      effects.definitions_changed = true;
      note_changed_names(before[i].names, names, effects.changed_names);
    }
    auto finish = finish_file(handle, file, std::move(diagnostics), effects);
    co_await std::move(finish);
  }
  // Rules files and localisation-extension files outside a localisation folder.
  for (const auto& file : others) {
    auto acquire = validate::acquire_validation_permit(handle->state);
    auto permit = co_await std::move(acquire);
    if (!permit) co_return false;
    auto run = parse_and_validate(handle, file.uri, file.text, std::nullopt, ValidationReason::Watched);
    auto diagnostics = co_await std::move(run);
    auto finish = finish_file(handle, file, std::move(diagnostics), effects);
    co_await std::move(finish);
  }
  co_return true;
}

}  // namespace qelvok::lsp::scan::watched
