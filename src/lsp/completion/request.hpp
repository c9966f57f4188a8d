#pragma once

// textDocument/completion: the handler and the request it computes. Which document kind and
// which cursor context decide the builders (src/analysis/completion/); this side numbers the
// request per document, takes the snapshots under the state's locks, limits the list and records
// one outcome event per request (target "qelvok_completion").
//
// Lock order inside a request: the document store, then the completion registry; the settings,
// the store and the rules are otherwise taken one at a time; the workspace-info and
// inline-script read locks are held together for a build.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "analysis/completion/items.hpp"
#include "analysis/completion/request.hpp"
#include "jsonrpc/message.hpp"
#include "lsp/core/notification_ordering.hpp"
#include "lsp/protocol/completion.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
class SpanScope;
}  // namespace qelvok::lsp

namespace qelvok::lsp::completion {

// The record of one request, written as the outcome event with its fields in this order.
struct CompletionOutcome {
  std::uint64_t total_us = 0;
  std::uint64_t ast_us = 0;
  std::uint64_t rules_us = 0;
  std::uint64_t build_us = 0;
  std::uint64_t items = 0;
  bool incomplete = false;
  std::string strategy = "none";    // "none", "complete", "filtered", "context"
  std::string path = "none";        // "none", "unsupported", "qzt", "loc", "scripted-loc", "context", "fallback"
  std::string ast_source = "none";  // "stored_current", "stored_stale", "fresh_parse", "none"
};

// A completion list.
struct CompletionAnswer {
  analysis::completion::Items items;
  bool incomplete = false;
};

namespace request {

// The whole request; none answers null. It runs inside `span`: its waits leave the span and its
// work on the blocking pool enters it there, so the builders' spans and the outcome event are
// the span's children and its busy time covers the work. `sequence` is the request's place in
// reading order: of a burst of requests on one document, the one read last is the one answered,
// however their handlings are scheduled.
rt::Task<std::optional<CompletionAnswer>> compute_completions(std::shared_ptr<ServerHandle> handle,
                                                              protocol::CompletionParams params, SpanScope& span,
                                                              std::uint64_t sequence);

// Whether a newer completion request of the document registered, or the document closed.
bool is_superseded(ServerState& state, std::string_view uri, std::uint64_t number);

// Writes the outcome event (INFO, target "qelvok_completion", no message).
void record_outcome(const CompletionOutcome& outcome);

// Microseconds of a duration.
std::uint64_t micros(std::chrono::nanoseconds duration);

// The fallback answer: the workspace's variables and event targets, cached until the indexes
// change; none when the workspace has neither.
std::optional<CompletionAnswer> fallback_items(ServerState& state, const analysis::completion::request::WordAtCursor& word,
                                               CompletionOutcome& outcome,
                                               std::chrono::steady_clock::time_point start);

}  // namespace request

namespace loc_keys {

// At most 1000 localisation keys for the typed word: from the key corpus and the keys of open
// localisation documents, or, before the first corpus, from the localisation index and the
// validation snapshot.
support::TextSet candidate_keys(ServerState& state, std::string_view typed);

}  // namespace loc_keys

// The handler of textDocument/completion.
rt::Task<jsonrpc::RequestResult> completion_impl(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                 boost::json::value params);

}  // namespace qelvok::lsp::completion
