#include "lsp/watch/closed_dependents.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "analysis/rename/word_search.hpp"
#include "info/references.hpp"
#include "info/workspace_info.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/document_store.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/pipeline/closed_key_uses.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/validate.hpp"
#include "lsp/watch/watched_apply.hpp"
#include "lsp/watch/watched_files_state.hpp"
#include "lsp/watch/watched_paths.hpp"
#include "profiling/log.hpp"
#include "rules/rule_set.hpp"
#include "support/hash.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::scan::watched {
namespace {

bool closed_script(std::string_view uri) {
  return !has_localisation_extension(uri) && !paths::is_rules_file(uri) &&
         paths::is_script_file(std::filesystem::path(paths::uri_to_path_string(uri)));
}

// Those of `out` (closed script files) that are not open, unread or excluded; sorted.
std::vector<std::string> settled_candidates(ServerState& state, std::vector<std::string> out) {
  {
    std::lock_guard lock(state.document_store_mutex);
    std::erase_if(out, [&state](const std::string& uri) { return state.document_store.find(uri) != nullptr; });
  }
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    std::erase_if(out, [&state](const std::string& uri) { return state.unread_scripts.contains(uri); });
  }
  std::erase_if(out, [&state](const std::string& uri) { return server::is_document_excluded(state, uri); });
  std::sort(out.begin(), out.end());
  return out;
}

// The closed script files whose diagnostics were published, without `skip`, the unread files and
// the excluded ones; sorted.
std::vector<std::string> dependent_candidates(ServerState& state, const support::TextSet& skip) {
  support::TextSet found;
  {
    std::lock_guard lock(state.scan_recorded_uris_mutex);
    for (const auto& uri : state.scan_recorded_uris) found.insert(uri);
  }
  {
    auto& files = *state.watched_files;
    std::lock_guard lock(files.stats_mutex);
    for (const auto& [uri, stat] : files.watched_stats) found.insert(uri);
  }
  std::vector<std::string> out;
  for (const auto& uri : found) {
    if (!skip.contains(uri) && closed_script(uri)) out.push_back(uri);
  }
  return settled_candidates(state, std::move(out));
}

// The same candidates among `uris` alone: each is looked up, no list of every file is made.
std::vector<std::string> candidates_among(ServerState& state, std::vector<std::string> uris) {
  std::erase_if(uris, [](const std::string& uri) { return !closed_script(uri); });
  std::vector<bool> recorded(uris.size(), false);
  {
    std::lock_guard lock(state.scan_recorded_uris_mutex);
    for (std::size_t i = 0; i < uris.size(); ++i) recorded[i] = state.scan_recorded_uris.contains(uris[i]);
  }
  {
    auto& files = *state.watched_files;
    std::lock_guard lock(files.stats_mutex);
    for (std::size_t i = 0; i < uris.size(); ++i) recorded[i] = recorded[i] || files.watched_stats.contains(uris[i]);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (recorded[i]) out.push_back(std::move(uris[i]));
  }
  return settled_candidates(state, std::move(out));
}

struct FoundText {
  std::string uri;
  SharedText text;
};

// The affixes of the rules' name templates, which may make a name part of a longer key.
std::vector<std::pair<std::string, std::string>> template_affixes(ServerState& state) {
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  std::vector<std::pair<std::string, std::string>> out;
  if (!rules) return out;
  std::shared_ptr<const info::DerivedIndex> derived;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    derived = info::derived_index(state.workspace_info, *rules);
  }
  for (const info::NameTemplate& tmpl : derived->name_templates) out.emplace_back(tmpl.prefix, tmpl.suffix);
  return out;
}

// The candidates' disk texts that `keep` accepts, in the order given.
template <class Keep>
std::vector<FoundText> read_texts(const std::vector<std::string>& uris, const access::RootList& roots, Keep keep) {
  std::vector<SharedText> texts(uris.size());
  access::ReadAuthorizer authorizer(roots);
  support::parallel_for(std::size_t{0}, uris.size(), [&](std::size_t i) {
    const auto path = authorizer.authorize(uris[i]);
    if (!path) return;
    auto read = access::read_capped(*path);
    if (read.kind != access::CappedRead::Kind::Text || read.utf16) return;
    if (keep(read.text)) texts[i] = std::make_shared<const std::string>(std::move(read.text));
  });
  std::vector<FoundText> out;
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (texts[i]) out.push_back(FoundText{uris[i], std::move(texts[i])});
  }
  return out;
}

// The candidates whose disk text holds one of the probes, or one of the names through a template
// that affixes it, with that text, in the order given.
std::vector<FoundText> search_texts(const std::vector<std::string>& uris, const access::RootList& roots,
                                    const support::TextSet& probes, const analysis::rename::AffixedNames& affixed) {
  return read_texts(uris, roots,
                    [&](const std::string& text) { return analysis::rename::holds_probe(text, probes, affixed); });
}

bool open_now(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.document_store_mutex);
  return state.document_store.find(uri) != nullptr;
}

// Validates the found files one at a time under a validation permit, from their disk texts, and
// publishes what each gives; a file opened meanwhile is left to the editor. False when the
// validation limiter closed.
rt::Task<bool> validate_found(std::shared_ptr<ServerHandle> handle, std::vector<FoundText> found) {
  auto& state = *handle->state;
  const ClosedValidationWindow window(state);
  for (auto& [uri, text] : found) {
    auto acquire = validate::acquire_validation_permit(handle->state);
    auto permit = co_await std::move(acquire);
    if (!permit) co_return false;
    if (open_now(state, uri)) continue;
    auto run = parse_and_validate(handle, uri, text, std::nullopt, ValidationReason::Watched);
    auto diagnostics = co_await std::move(run);
    if (!boost::urls::parse_uri(uri)) continue;
    auto publish = validate::publish_after_close(handle->client, handle->state, uri, std::move(diagnostics),
                                                 support::fnv1a64(*text));
    co_await std::move(publish);
  }
  co_return true;
}

// Reads the closed users `uris` found of some keys and revalidates them.
rt::Task<bool> revalidate_closed_users(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris) {
  auto roots = navigation::read_roots(*handle->state);
  if (uris.empty() || !roots) co_return true;
  std::vector<FoundText> found;
  try {
    auto reading = rt::spawn_blocking([uris = std::move(uris), roots = std::move(roots)] {
      return read_texts(uris, *roots, [](const std::string&) { return true; });
    });
    found = co_await std::move(reading);
  } catch (const std::exception& e) {
    QELVOK_WARN(kWatchedTarget, std::string("reading the closed users of localisation keys failed: ") + e.what());
    co_return true;
  }
  QELVOK_DEBUG(kWatchedTarget, "revalidating closed users of localisation keys", {"count", found.size()});
  auto validating = validate_found(std::move(handle), std::move(found));
  co_return co_await std::move(validating);
}

}  // namespace

support::TextSet defined_names(const info::WorkspaceInfo& info, std::string_view uri) {
  support::TextSet out;
  const auto it = info.files.find(uri);
  if (it == info.files.end()) return out;
  const info::FileInfo& record = it->second;
  for (const auto& [kind, items] : record.variables)
    for (const auto& item : items) out.insert(support::ascii_lower(item.name));
  for (const auto& name : record.event_target_names) out.insert(support::ascii_lower(name));
  for (const auto& name : record.instance_names) out.insert(support::ascii_lower(name));
  return out;
}

ClosedValidationWindow::ClosedValidationWindow(ServerState& state) : state_(state) {
  // Opened before the names are noted: a version filed after the notes sees the window open.
  state.closed_validation_windows.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard store(state.document_store_mutex);
  std::shared_lock info(state.workspace_info_mutex);
  for (auto& [uri, doc] : state.document_store.open) doc.note_defined_names(defined_names(state.workspace_info, uri));
}

ClosedValidationWindow::~ClosedValidationWindow() {
  state_.closed_validation_windows.fetch_sub(1, std::memory_order_acq_rel);
}

rt::Task<bool> revalidate_closed_dependents(std::shared_ptr<ServerHandle> handle, support::TextSet names,
                                            support::TextSet skip) {
  auto& state = *handle->state;
  if (names.empty()) co_return true;
  // Otherwise the closed users keep their lists, which are marked out of date.
  if (!validate::closed_lists_published_now(state)) co_return true;
  support::TextSet probes = analysis::rename::word_probes(names);
  if (probes.empty()) co_return true;
  std::vector<std::string> uris = dependent_candidates(state, skip);
  auto roots = navigation::read_roots(state);
  if (uris.empty() || !roots) co_return true;
  // A file may use a name only through a template that affixes it (`add_castle_level`), where the
  // name is no word of its own.
  auto affixed = std::make_shared<const analysis::rename::AffixedNames>(names, template_affixes(state));
  std::vector<FoundText> found;
  try {
    auto searching = rt::spawn_blocking([uris = std::move(uris), roots = std::move(roots), probes = std::move(probes),
                                         affixed = std::move(affixed)] {
      return search_texts(uris, *roots, probes, *affixed);
    });
    found = co_await std::move(searching);
  } catch (const std::exception& e) {
    QELVOK_WARN(kWatchedTarget, std::string("search of the closed dependents failed: ") + e.what());
    co_return true;
  }
  QELVOK_DEBUG(kWatchedTarget, "revalidating closed dependents", {"count", found.size()});
  auto validating = validate_found(std::move(handle), std::move(found));
  co_return co_await std::move(validating);
}

rt::Task<bool> revalidate_closed_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris) {
  auto& state = *handle->state;
  if (uris.empty()) co_return true;
  // Otherwise the closed users keep their lists, which are marked out of date.
  if (!validate::closed_lists_published_now(state)) co_return true;
  auto revalidating = revalidate_closed_users(handle, candidates_among(state, std::move(uris)));
  co_return co_await std::move(revalidating);
}

rt::Task<bool> revalidate_closed_key_users(std::shared_ptr<ServerHandle> handle, support::TextSet keys) {
  auto& state = *handle->state;
  if (keys.empty()) co_return true;
  // Otherwise the closed users keep their lists, which are marked out of date.
  if (!validate::closed_lists_published_now(state)) co_return true;
  auto revalidating = revalidate_closed_users(handle, validate::closed_key_users(state, dependent_candidates(state, {}), keys));
  co_return co_await std::move(revalidating);
}

rt::Task<bool> revalidate_closed_key_users(std::shared_ptr<ServerHandle> handle, std::vector<index::SharedText> keys,
                                           support::TextSet skip) {
  auto& state = *handle->state;
  if (keys.empty()) co_return true;
  // Otherwise the closed users keep their lists, which are marked out of date.
  if (!validate::closed_lists_published_now(state)) co_return true;
  auto revalidating = revalidate_closed_users(handle, validate::closed_key_users(state, dependent_candidates(state, skip), keys));
  co_return co_await std::move(revalidating);
}

}  // namespace qelvok::lsp::scan::watched
