/*
 * Applies the published fixes of the whole workspace in two halves. prepare copies the registry,
 * narrows the copy to files that may be edited and whose text is unchanged, plans the edits and
 * builds the request; fix_all_workspace sends it and turns the editor's answer into one line of
 * text. prepare returns either a final message or the edit with its counts, so nothing is sent
 * unless there is at least one edit. The registry is locked only briefly, once to copy it and once
 * to prune it, and may change in between.
 */
#include "lsp/code_action/fix_all_workspace.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "analysis/code_action/fix_plan.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/core/edit_request.hpp"
#include "lsp/core/state.hpp"
#include "lsp/protocol/formatting.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/text_snapshot.hpp"

namespace qelvok::lsp::code_action::fix_all {

namespace json = boost::json;
using analysis::code_action::FileFixes;
using analysis::code_action::FixCandidate;

namespace {

constexpr std::string_view kNothing = "No auto-fixable problems in the workspace.";
constexpr std::string_view kNoAnswer =
    "The client gave no answer to the workspace edit; check whether the fixes were applied.";

// Tells whether a registry entry is still the one that was copied. The fix numbers are not
// compared, so a difference in them alone does not count as a new publication.
bool same_entry(const PublishedFixes& a, const PublishedFixes& b) {
  return a.text_hash == b.text_hash && a.version == b.version && a.fixes == b.fixes;
}

// The URL text the editor gets for a registry URI: its canonical form, so that two URI texts
// naming one file are planned and sent as one document.
std::optional<std::string> url_key(const std::string& uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed) return std::nullopt;
  // A URI that parses but has no canonical file form keeps its parsed text as the key.
  if (auto canonical = paths::canonical_file_uri(*parsed)) return std::string(canonical->buffer());
  return std::string(parsed->buffer());
}

// Puts the name of the code before the client's message: code -32602 with "bad range" gives
// "Invalid params: bad range". A code outside the list reads as "Server error".
std::string error_text(const jsonrpc::ResponseError& error) {
  std::string_view description = "Unknown error";
  switch (error.code) {
    case -32700: description = "Parse error"; break;
    case -32600: description = "Invalid request"; break;
    case -32601: description = "Method not found"; break;
    case -32602: description = "Invalid params"; break;
    case -32603: description = "Internal error"; break;
    case -32800: description = "Request cancelled"; break;
    case -32801: description = "Content modified"; break;
    case -32803: description = "Request failed"; break;
    default: description = "Server error"; break;
  }
  return std::string(description) + ": " + error.message;
}

}  // namespace

// GCC 12 takes the coroutine frame's own sized delete for a mismatch with its own operator new
// (a false positive of -Wmismatched-new-delete on Asio's awaitable frames).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// The edit to send, with the counts of the summary.
struct PreparedEdit {
  json::value params;
  // Counts text edits, so a fix made of two edits adds 2.
  std::uint64_t applied = 0;
  std::uint64_t files = 0;
  // Counts the fix entries of stale files, not the files: a stale file with three entries adds 3.
  std::uint64_t stale = 0;
  std::uint64_t overlapping = 0;
  // Counts registry URIs, not fixes.
  std::uint64_t outside = 0;
};
// The command's final message before any edit is sent, or the edit to send.
using Preparation = std::variant<std::string, PreparedEdit>;

// Whether the failure is the abort of the awaiting task (its request was cancelled).
bool is_abort(const std::exception& failure) {
  // The cast is made on a pointer, so an exception of another type gives null instead of throwing
  // std::bad_cast.
  const auto* error = dynamic_cast<const boost::system::system_error*>(&failure);
  return error != nullptr && error->code() == boost::asio::error::operation_aborted;
}

// Everything up to the edit. The registry's copy, the snapshots and the plans are this task's own,
// so they are freed when it returns, before the editor's answer is awaited.
rt::Task<Preparation> prepare(std::shared_ptr<ServerHandle> handle) {
  // `handle` is a by-value parameter and lives in the coroutine frame, which keeps this reference
  // valid across the suspensions below.
  auto& state = *handle->state;
  TextMap<PublishedFixes> copy;
  {
    std::lock_guard lock(state.published_fixes_mutex);
    // Working on a copy lets diagnostics be published while this task waits. The price is that the
    // registry may have moved on, which the pruning below has to check.
    copy = state.published_fixes;
  }
  if (copy.empty()) co_return std::string(kNothing);

  access::SharedRoots edit_roots;
  {
    std::shared_lock lock(state.settings_mutex);
    edit_roots = state.settings.roots.edit_roots;
  }
  std::vector<std::string> uris;
  uris.reserve(copy.size());
  for (const auto& [uri, entry] : copy) uris.push_back(uri);
  std::vector<std::string> allowed;
  try {
    // The lambda gets copies, because it runs apart from this coroutine and must not depend on its
    // frame.
    auto blocking_task0 = rt::spawn_blocking([uris, edit_roots]() {
      std::vector<std::string> ok;
      for (const auto& uri : uris) {
        if (std::holds_alternative<std::filesystem::path>(access::authorize_edit_uri(uri, *edit_roots))) {
          ok.push_back(uri);
        }
      }
      return ok;
    });
    allowed = co_await std::move(blocking_task0);
  } catch (const std::exception& failure) {
    // A cancelled request has to end here, so the abort is passed on. After another failure no
    // file counts as authorised: nothing is edited, and all files are reported as outside.
    if (is_abort(failure)) throw;
    allowed.clear();
  }
  const std::size_t before = copy.size();
  {
    TextMap<PublishedFixes> kept;
    for (auto& uri : allowed) {
      if (auto it = copy.find(uri); it != copy.end()) kept.insert_or_assign(uri, std::move(it->second));
    }
    copy = std::move(kept);
  }
  // With five entries of which three were allowed, this is 2. `before` had to be read before the
  // copy was replaced.
  const std::uint64_t outside = before - copy.size();
  if (copy.empty()) {
    co_return "Skipped " + std::to_string(outside) + " file(s) with auto-fixable problems: they are outside the workspace.";
  }

  std::vector<std::string> remaining;
  for (const auto& [uri, entry] : copy) remaining.push_back(uri);
  auto snapshots = co_await navigation::collect_edit_snapshots(*handle, remaining);

  std::uint64_t stale = 0;
  std::vector<std::pair<std::string, PublishedFixes>> stale_entries;
  std::vector<std::pair<std::string, PublishedFixes>> fresh;
  for (auto& [uri, entry] : copy) {
    const auto it = snapshots.find(uri);
    // An entry is fresh only if it has a text hash equal to the snapshot's stamp. If it was
    // published with a version, the snapshot must have the same one: version 7 against a snapshot
    // without a version is stale. An entry without a version is judged by the hash alone.
    const bool is_fresh = it != snapshots.end() && entry.text_hash && *entry.text_hash == it->second.stamp &&
                          (!entry.version || (it->second.version && *it->second.version == *entry.version));
    if (is_fresh) {
      fresh.emplace_back(uri, std::move(entry));
    } else {
      // The size is read before the entry is moved away on the next line.
      stale += entry.fixes.size();
      stale_entries.emplace_back(uri, std::move(entry));
    }
  }
  if (!stale_entries.empty()) {
    std::lock_guard lock(state.published_fixes_mutex);
    for (const auto& [uri, entry] : stale_entries) {
      // The snapshots were awaited since the copy was made, so the registry may hold a newer
      // publication for this URI. Only an entry equal to the copied one is erased.
      if (auto it = state.published_fixes.find(uri); it != state.published_fixes.end() && same_entry(it->second, entry)) {
        state.published_fixes.erase(it);
      }
    }
  }

  // Entries are grouped by the URL they name; each group is planned on its first entry's text.
  std::vector<FileFixes> files;
  TextMap<std::pair<std::string, navigation::SnapshotText>> by_key;  // key -> (uri, snapshot)
  for (auto& [uri, entry] : fresh) {
    auto key = url_key(uri);
    if (!key) continue;  // a URI that does not parse is left out without trace
    // When a second URI has the same key, try_emplace keeps the first snapshot, while the fixes of
    // both entries still go into `files`.
    by_key.try_emplace(*key, uri, snapshots.at(uri));
    FileFixes file{*key, {}};
    file.fixes.reserve(entry.fixes.size());
    for (std::size_t i = 0; i < entry.fixes.size(); ++i) {
      // A fix without a number of its own takes its index: three fixes with no numbers at all get
      // 0, 1 and 2.
      const auto number = i < entry.fix_numbers.size() ? entry.fix_numbers[i] : static_cast<std::uint32_t>(i);
      file.fixes.push_back(FixCandidate{number, std::move(entry.fixes[i].second)});
    }
    files.push_back(std::move(file));
  }
  auto plans = analysis::code_action::plan_file_fixes(
      std::span<const FileFixes>(files), [&by_key](const std::string& key) -> const std::string* {
        // The planner gets a pointer to text held through `by_key`, so the map must not change
        // while planning runs.
        auto it = by_key.find(key);
        return it == by_key.end() ? nullptr : it->second.second.text.get();
      });

  std::string encoding;
  {
    std::shared_lock lock(state.settings_mutex);
    encoding = state.settings.position_encoding;
  }
  std::uint64_t overlapping = 0;
  std::uint64_t applied = 0;
  json::object changes;
  json::array document_changes;
  for (const auto& plan : plans) {
    // Added before the empty check, so that a file whose plan has no edits left still reports its
    // overlapping fixes.
    overlapping += plan.overlapping;
    if (plan.edits.empty()) continue;
    const auto& snapshot = by_key.at(plan.key).second;
    const auto lines = lines::DocumentLines::create(*snapshot.text, encoding, snapshot.source());
    json::array edits;
    for (const auto& edit : plan.edits) edits.push_back(json::value_from(payload::to_text_edit(edit, lines)));
    applied += edits.size();
    json::value version = snapshot.version ? json::value(*snapshot.version) : json::value(nullptr);
    // `edits` is copied here and moved into `changes` below; swapping the two would send an empty
    // list. Both forms are filled because the choice between them is made after the loop.
    document_changes.push_back(json::object{{"textDocument", json::object{{"uri", plan.key}, {"version", version}}},
                                            {"edits", edits}});
    changes[plan.key] = std::move(edits);
  }
  if (changes.empty()) {
    // Even with nothing to send, stale or overlapping fixes are worth reporting, so the summary
    // then shows zero edits in zero files.
    if (stale == 0 && overlapping == 0) co_return std::string(kNothing);
    co_return analysis::code_action::summary_message(0, 0, stale, overlapping, outside);
  }
  // Read before `changes` may be moved into the request.
  const std::uint64_t files_count = changes.size();
  json::object edit;
  // The documentChanges form carries document versions, which lets the editor notice a changed
  // document. The older form maps URIs to edits and has no place for a version.
  if (state.workspace_edit_document_changes.load(std::memory_order_acquire)) {
    edit["documentChanges"] = std::move(document_changes);
  } else {
    edit["changes"] = std::move(changes);
  }
  json::object params;
  params["edit"] = std::move(edit);
  co_return PreparedEdit{json::value(std::move(params)), applied, files_count, stale, overlapping, outside};
}

}  // namespace

rt::Task<std::string> fix_all_workspace(std::shared_ptr<ServerHandle> handle) {
  // What the command held leaves the process's memory once it ends, however it ends.
  edit_request::ReleaseFreePagesOnExit release;
  // Declared after `release`, so it is destroyed first and its memory is already free when the
  // release runs.
  std::optional<PreparedEdit> prepared;
  {
    // The block ends the life of the finished task and its outcome before the wait for the editor
    // begins.
    auto step = prepare(handle);
    auto outcome = co_await std::move(step);
    if (auto* message = std::get_if<std::string>(&outcome)) co_return std::move(*message);
    prepared.emplace(std::get<PreparedEdit>(std::move(outcome)));
  }
  // The counts are kept apart with null params, because the prepared edit is given up before the
  // answer arrives.
  const PreparedEdit counts{nullptr, prepared->applied, prepared->files, prepared->stale, prepared->overlapping,
                            prepared->outside};
  // The fix-all has no progress token: only a cancelled request ends the wait early.
  auto apply = edit_request::apply(handle, std::move(prepared->params), nullptr);
  prepared.reset();
  auto outcome = co_await std::move(apply);
  // Without an answer the edit may or may not have been applied, so this is not reported as a
  // rejection.
  if (std::holds_alternative<edit_request::NoAnswer>(outcome)) co_return std::string(kNoAnswer);
  if (!std::holds_alternative<edit_request::Answered>(outcome)) co_return "The client rejected the workspace edit.";
  const auto& response = std::get<edit_request::Answered>(outcome).result;
  if (const auto* error = std::get_if<jsonrpc::ResponseError>(&response)) {
    co_return "The client rejected the workspace edit: " + error_text(*error);
  }
  const auto answer = json::value_to<protocol::ApplyWorkspaceEditResponse>(std::get<json::value>(response));
  if (answer.applied) {
    // The answer has a single flag for the whole edit, so the numbers are the planned ones.
    co_return analysis::code_action::summary_message(counts.applied, counts.files, counts.stale, counts.overlapping,
                                                     counts.outside);
  }
  if (answer.failure_reason) co_return "The client rejected the workspace edit: " + *answer.failure_reason + ".";
  co_return "The client rejected the workspace edit.";
}

#pragma GCC diagnostic pop

}  // namespace qelvok::lsp::code_action::fix_all
