/*
 * Answers a completion request by decoding it, waiting for the notifications read before it, and
 * choosing a path by document kind: rules file, localisation file or script. Except for rules
 * files, a request registers its sequence number for the document and checks it again after waits,
 * giving up with null once a later one has registered. Rules and settings are copied as snapshots,
 * while builds read the live workspace info under a read lock on the blocking pool. A script
 * without a tree or rules, or whose build finds nothing to offer, can fall back to a cached
 * workspace-wide list.
 */
#include "lsp/completion/request.hpp"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <boost/json/value_to.hpp>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/filter.hpp"
#include "analysis/completion/qzt.hpp"
#include "analysis/completion/request.hpp"
#include "analysis/completion/scope_names.hpp"
#include "analysis/completion/snippets.hpp"
#include "game/game_id.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state.hpp"
#include "lsp/core/test_hooks.hpp"
#include "lsp/doc_features/rule_walk.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "profiling/log.hpp"
#include "support/environment.hpp"
#include "support/line_text.hpp"

namespace qelvok::lsp::completion {

namespace json = boost::json;
namespace ac = analysis::completion;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRequestTarget = "qelvok_lsp::completion::request";
// These two limits go to limit_items for script lists; the fallback list is cut at kFallbackCap
// instead.
constexpr std::uint64_t kCompleteMax = 750;
constexpr std::uint64_t kFilteredCap = 1000;
// The largest script document a request parses when its stored tree is older than its text.
// Parsing with the interning costs 10 to 13 ms a MB of real mod scripts and about 20 ms a MB of
// dense generated event blocks (release build, one thread), so a 512 KiB document parses in 5 to
// 10 ms, inside the 20 ms a completion may take; a 2.8 MB document would take about 60 ms and keeps
// answering from its stored tree.
constexpr std::size_t kStaleTreeAbove = 512 * 1024;

std::string_view source_label(TreeSource source) {
  switch (source) {
    case TreeSource::Current: return "stored_current";
    case TreeSource::Stale: return "stored_stale";
    case TreeSource::Fresh: return "fresh_parse";
    default: return "none";
  }
}

// Records the outcome with its strategy and path and answers the items, or null when there are
// none and `null_when_empty`.
std::optional<CompletionAnswer> finish(CompletionOutcome& outcome, Clock::time_point start, ac::Items items,
                                       bool incomplete, std::string strategy, std::string path,
                                       bool null_when_empty = true) {
  // An empty result is recorded as "none" but keeps its path, so the event still tells which
  // branch came up empty.
  outcome.strategy = items.empty() && null_when_empty ? "none" : std::move(strategy);
  outcome.path = std::move(path);
  outcome.items = items.size();
  // The recorded flag follows the strategy, while the client gets the parameter. A rules file, for
  // example, is answered as incomplete yet recorded as "complete" with the flag false.
  outcome.incomplete = outcome.strategy == "filtered";
  outcome.total_us = request::micros(Clock::now() - start);
  request::record_outcome(outcome);
  if (items.empty() && null_when_empty) return std::nullopt;
  return CompletionAnswer{std::move(items), incomplete};
}

// Test hook: while the file named by QELVOK_COMPLETION_HOLD_FILE exists and its first line names
// the stage a request has reached ("registered" once numbered, "rules" after the rules snapshot,
// "tree" once the tree is in hand), the request waits there, after writing "held" into the file
// named by QELVOK_COMPLETION_HOLD_READY_FILE.
constexpr const char* kHoldVariable = "QELVOK_COMPLETION_HOLD_FILE";

// Opens the file anew on each call, so a test moves the request on by deleting or rewriting it. A
// missing or empty file names no stage.
bool hold_names(const std::string& path, std::string_view stage) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  return in && std::getline(in, first) && first == stage;
}

// Returns at once when the variable is unset. Otherwise the polling, every 10 ms, runs on the
// blocking pool, so the coroutine is suspended and other requests can register meanwhile. The
// stage view is used there too, so callers must pass text that outlives the wait, such as a
// literal.
rt::Task<void> test_hold(SpanScope& span, std::string_view stage) {
  const auto path = support::env_text(kHoldVariable);
  if (!path) co_return;
  // Named, not a temporary inside the co_await expression (GCC 12 may destroy those twice).
  auto hold = span.blocking([held = std::string(*path), stage] {
    if (!hold_names(held, stage)) return;
    test_hooks::write_hook_file("QELVOK_COMPLETION_HOLD_READY_FILE", "held");
    while (hold_names(held, stage)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  co_await std::move(hold);
}

// Records a "none" outcome and answers null. Timings gathered so far stay in the record. It also
// serves a script build that found nothing although the value rules were known.
std::optional<CompletionAnswer> superseded(CompletionOutcome& outcome, Clock::time_point start) {
  outcome.strategy = "none";
  outcome.path = "none";
  outcome.items = 0;
  outcome.incomplete = false;
  outcome.total_us = request::micros(Clock::now() - start);
  request::record_outcome(outcome);
  return std::nullopt;
}

// What a request reads of the rules, under the rules read lock.
struct RulesSnapshot {
  std::shared_ptr<const rules::RuleSet> rules;
  std::shared_ptr<const game::ScopeRegistry> scopes;
  std::shared_ptr<const ac::ModifierNames> modifier_names;
  std::shared_ptr<const ac::ModifierScopes> modifier_scopes;
};

// The four pointers are copied under one lock, so they belong together, and they keep their
// objects alive after the lock is gone. A reload that replaces them in the state does not disturb
// a running request.
RulesSnapshot rules_snapshot(ServerState& state) {
  std::shared_lock lock(state.rules_mutex);
  return RulesSnapshot{state.rule_set, state.scope_registry, state.modifier_names, state.modifier_scopes};
}

// Copies of the settings a request needs, taken together so that a settings change halfway through
// cannot mix old and new values.
struct SettingsSnapshot {
  std::shared_ptr<const std::string> root_key;
  std::string game;
  bool scope_checks = true;
  bool variable_checks = true;
};

SettingsSnapshot settings_snapshot(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return SettingsSnapshot{state.settings.roots.root_key, state.settings.language, state.settings.scope_checks,
                          state.settings.variable_checks};
}

// The context of a build without the localisation candidates and the scope.
ac::CompletionContext make_context(const RulesSnapshot& rules, const info::WorkspaceInfo& info,
                                   const SettingsSnapshot& settings, std::string relative_path, std::string typed) {
  ac::CompletionContext context;
  // The rules and the modifier tables are passed as raw pointers, so the snapshot must outlive the
  // context.
  context.rules = rules.rules.get();
  // Points at the live workspace info, so the context may be used only while the caller holds
  // workspace_info_mutex.
  context.info = &info;
  context.scopes = rules.scopes;
  context.game = settings.game;
  context.modifier_names = rules.modifier_names.get();
  context.modifier_scopes = rules.modifier_scopes.get();
  context.relative_path = std::move(relative_path);
  context.typed = std::move(typed);
  return context;
}

}  // namespace

namespace request {

// Rounds down, so 1999 ns gives 1. Zero and negative durations give 0, which keeps a negative
// count from wrapping to a huge unsigned value.
std::uint64_t micros(std::chrono::nanoseconds duration) {
  return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count() / 1000);
}

// Registration never lowers a document's number, so for a registered request a different number
// means a later one. If request 7 is running and 9 registers, 7 finds 9 here and stops. A missing
// entry also counts as superseded.
bool is_superseded(ServerState& state, std::string_view uri, std::uint64_t number) {
  std::lock_guard lock(state.document_completion_mutex);
  auto it = state.document_completion.find(uri);
  return it == state.document_completion.end() || it->second != number;
}

void record_outcome(const CompletionOutcome& o) {
  // Tested first so that the field list is not built when the event would be dropped.
  if (!profiling::is_enabled(profiling::Level::Info, "qelvok_completion")) return;
  profiling::event(profiling::Level::Info, "qelvok_completion", "",
                   {{"total_us", o.total_us},
                    {"ast_us", o.ast_us},
                    {"rules_us", o.rules_us},
                    {"build_us", o.build_us},
                    {"items", o.items},
                    {"incomplete", o.incomplete},
                    {"strategy", o.strategy},
                    {"path", o.path},
                    {"ast_source", o.ast_source}});
}

// Filters a workspace-wide list by the typed word. The cache holds the unfiltered list, so one
// build can serve different words for as long as state_generation stays the same.
std::optional<CompletionAnswer> fallback_items(ServerState& state, const ac::request::WordAtCursor& word,
                                               CompletionOutcome& outcome, Clock::time_point start) {
  const std::string_view typed = word.typed;
  const auto build_start = Clock::now();
  // Read before the build. If the indexes change while the list is being built, it is stored under
  // the older generation and the next request builds again, instead of taking it for current.
  const std::uint64_t generation = state.state_generation.load(std::memory_order_acquire);
  std::optional<ac::Items> filtered;
  {
    std::lock_guard lock(state.completion_cache_mutex);
    if (state.completion_cache && state.completion_cache->built_at == generation &&
        !state.completion_cache->items.empty()) {
      filtered = ac::request::filter_fallback_items(state.completion_cache->items, typed);
    }
  }
  if (!filtered) {
    ac::Items built;
    {
      // The cache mutex is not held here, so the two locks never nest in this function. Two
      // requests may therefore build at the same time, and the later store replaces the earlier
      // one.
      std::shared_lock lock(state.workspace_info_mutex);
      built = ac::request::build_fallback_items(state.workspace_info);
    }
    // An empty build is answered with null and not cached, so a later request tries again.
    if (built.empty()) {
      outcome.strategy = "none";
      outcome.path = "none";
      outcome.items = 0;
      outcome.incomplete = false;
      outcome.total_us = micros(Clock::now() - start);
      record_outcome(outcome);
      return std::nullopt;
    }
    // Filtering has to come before the list is moved into the cache below.
    filtered = ac::request::filter_fallback_items(built, typed);
    // Added rather than assigned, because a script build may already have spent time here before
    // it fell back. A cache hit adds nothing.
    outcome.build_us += micros(Clock::now() - build_start);
    std::lock_guard lock(state.completion_cache_mutex);
    state.completion_cache = CompletionCache{std::move(built), generation};
  }
  // Sorting comes before the cut so that the best matches survive it, and the edit range is then
  // set on the kept items alone.
  ac::filter::sort_by_match(*filtered, typed, ac::filter::Chains::ScopeChains);
  ac::builders::truncate_items(*filtered, ac::request::kFallbackCap);
  ac::request::apply_edit_range(*filtered, word);
  outcome.strategy = "filtered";
  outcome.path = "fallback";
  outcome.items = filtered->size();
  // Marked incomplete even when few items are left, so the client asks again as the word changes.
  // If the filter removes everything, the answer is an empty list, not null.
  outcome.incomplete = true;
  outcome.total_us = micros(Clock::now() - start);
  record_outcome(outcome);
  return CompletionAnswer{std::move(*filtered), true};
}

rt::Task<std::optional<CompletionAnswer>> compute_completions(std::shared_ptr<ServerHandle> handle,
                                                              protocol::CompletionParams params, SpanScope& span,
                                                              std::uint64_t sequence) {
  // The handle is a by-value parameter and lives in the coroutine frame, so this reference stays
  // valid across every suspension below.
  ServerState& state = *handle->state;
  state.stamp_activity();
  const auto start = Clock::now();
  const std::string uri = params.position.text_document.uri;
  std::uint32_t line = params.position.position.line;
  std::uint32_t character = params.position.position.character;
  const std::string encoding = config::negotiated_position_encoding(state);
  CompletionOutcome outcome;
  // The edits stay inside the document whatever position the editor sent.
  auto clamp = [&](std::string_view document) {
    // Overwrites line and character themselves, so clamp must run before anything derives a
    // prefix, a word or a range from them.
    const support::paths::TextPosition at = support::paths::clamp_to_document(document, line, character, encoding);
    line = at.line;
    character = at.character;
  };

  // Rules files are answered before the numbering step, so these requests neither register nor get
  // superseded. A document that is not open is treated as empty text.
  if (paths::is_rules_file(uri)) {
    SharedText text;
    {
      std::lock_guard lock(state.document_store_mutex);
      text = state.document_store.open_document_text(uri);
    }
    const std::string_view document = text ? std::string_view(*text) : std::string_view();
    clamp(document);
    auto items = co_await span.blocking([&] {
      return ac::qzt::rules_file_items(document, line, character, encoding);
    });
    co_return finish(outcome, start, std::move(items), true, "complete", "qzt");
  }

  const std::string path = paths::uri_to_path_string(uri);
  const bool localisation = paths::is_localisation_file(uri);
  if (!localisation && !paths::is_script_file(path)) {
    co_return finish(outcome, start, {}, false, "none", "unsupported");
  }

  // Numbering: the request becomes the document's latest unless one read after it registered
  // first (a handling scheduled late never displaces a later request).
  const std::uint64_t number = sequence;
  {
    // The store stays locked while the number is registered, so an entry is added only for a
    // document that is in the store at that moment. One that is not gets null without an outcome
    // event.
    std::lock_guard store(state.document_store_mutex);
    if (state.document_store.find(uri) == nullptr) co_return std::nullopt;
    std::lock_guard registry(state.document_completion_mutex);
    // The larger number wins. If 9 is registered and 7 is handled late, 9 stays and 7 stops at the
    // next check; if 7 is registered and 9 arrives, 9 takes over.
    auto [it, inserted] = state.document_completion.try_emplace(uri, number);
    if (!inserted && it->second < number) it->second = number;
  }
  co_await test_hold(span, "registered");
  if (is_superseded(state, uri, number)) co_return superseded(outcome, start);

  const SettingsSnapshot settings = settings_snapshot(state);
  std::string relative_path = paths::root_relative_text(uri, settings.root_key);
  SharedText text;
  {
    std::lock_guard lock(state.document_store_mutex);
    text = state.document_store.open_document_text(uri);
  }
  // The document may have left the store since it was registered; an empty text then stands in, so
  // the view below has something to refer to.
  if (!text) text = std::make_shared<const std::string>();
  // A view into text, which the frame holds until the request ends. The blocking closures below
  // capture by reference and rely on this, as the coroutine stays suspended while they run.
  const std::string_view document(*text);
  clamp(document);
  const std::string line_prefix(support::paths::line_prefix_at(document, line, character, encoding));
  ac::request::WordAtCursor word = ac::request::word_at_cursor(document, line, character, encoding);

  const RulesSnapshot rules = rules_snapshot(state);
  co_await test_hold(span, "rules");
  if (is_superseded(state, uri, number)) co_return superseded(outcome, start);

  // Tested before the general script path, since these positions are answered from their own rules
  // and need no syntax tree.
  if (!localisation && ac::request::in_scripted_loc_folder(path) &&
      ac::request::scripted_loc_applies(document, line, line_prefix)) {
    auto items = co_await span.blocking([&] {
      const auto build_start = Clock::now();
      ac::Items built;
      // Missing rules and rules without a scripted-loc entry both lead to the default items.
      const auto scripted = rules.rules ? ac::request::scripted_loc_rules(*rules.rules) : std::nullopt;
      if (scripted) {
        // Held for this branch alone; the default items and the filtering below do not need the
        // workspace info.
        std::shared_lock info(state.workspace_info_mutex);
        ac::CompletionContext context = make_context(rules, state.workspace_info, settings, relative_path, word.typed);
        built = ac::builders::completions_from_rules(std::span<const rules::RuleEntry>(scripted->begin(), scripted->end()),
                                                     context)
                    .items;
      } else {
        built = ac::request::default_scripted_loc_items();
      }
      outcome.build_us = micros(Clock::now() - build_start);
      built = ac::filter::retain_matching(std::move(built), word.typed, ac::filter::Chains::ScopeChains);
      ac::request::apply_edit_range(built, word);
      return built;
    });
    co_return finish(outcome, start, std::move(items), false, "context", "scripted-loc");
  }

  if (localisation) {
    auto items = co_await span.blocking([&] {
      using ac::scope_names::LocCursorContext;
      const LocCursorContext cursor = ac::scope_names::loc_context_at(document, line, character, encoding);
      // The range depends on the cursor context, so the typed text is cut from this range and not
      // taken from word. The same range is applied at the end, so the text that was matched is the
      // text that gets replaced.
      const ac::EditRange range = ac::scope_names::loc_word_range(document, line, character, cursor, encoding);
      const std::string typed =
          support::paths::line_slice(document, line, range.start_character, range.end_character, encoding).text;
      const auto build_start = Clock::now();
      support::TextSet candidates;
      // Inside a bracket no keys are looked up, and localisation_items receives an empty candidate
      // set.
      if (cursor != LocCursorContext::Bracket) candidates = loc_keys::candidate_keys(state, typed);
      ac::Items built = ac::scope_names::localisation_items(candidates, settings.game, rules.scopes.get(), cursor);
      outcome.build_us = micros(Clock::now() - build_start);
      built = ac::filter::retain_matching(std::move(built), typed);
      ac::request::apply_edit_range(built, range);
      return built;
    });
    co_return finish(outcome, start, std::move(items), true, "filtered", "loc");
  }

  // A script file. Its stored tree is taken even when older than the text only for a document
  // too large to parse within the request's budget; a smaller one is parsed as it stands.
  const bool accept_stale = document.size() > kStaleTreeAbove;
  const auto ast_start = Clock::now();
  // The size limit itself is not stale-tolerant: a document of exactly 524288 bytes is still
  // parsed, and one byte more allows the stored tree.
  auto parse = span.around(server::parsed_document(state.parsed_document_sources(), uri, accept_stale));
  const auto parsed = co_await std::move(parse);
  const SharedTree tree = parsed.first;
  const TreeSource source = parsed.second;
  outcome.ast_us = micros(Clock::now() - ast_start);
  outcome.ast_source = tree ? std::string(source_label(source)) : "none";
  // The fallback needs neither a tree nor rules, so it can answer before the first rules load or
  // when no tree could be had.
  if (!tree || !rules.rules) co_return fallback_items(state, word, outcome, start);
  co_await test_hold(span, "tree");
  // The parse may have taken a while, so the number is checked once more before the build starts.
  if (is_superseded(state, uri, number)) co_return superseded(outcome, start);

  auto built = co_await span.blocking([&] {
    // Both read locks last for the whole build, because the context and the inputs are built on
    // live state. They are taken in this order, workspace info first.
    std::shared_lock info(state.workspace_info_mutex);
    std::shared_lock scripts(state.inline_scripts_mutex);
    const validation::ValidationInputs inputs = doc_features::feature_inputs(
        state, doc_features::WalkRules{rules.rules, rules.modifier_names, rules.scopes},
        string_table::StringTable{state.strings.shards, state.strings.registry, tree->overlay},
        static_cast<std::uint8_t>(game::parse_game_id(settings.game)), settings.scope_checks, settings.variable_checks);
    ac::CompletionContext context = make_context(rules, state.workspace_info, settings, relative_path, word.typed);
    // If the callback is used, candidate_keys takes the localisation locks while the two read
    // locks above are held. Code that holds a localisation lock must therefore not wait for either
    // of those.
    return ac::request::build_script(*tree, inputs, document, line, character, encoding, context,
                                     [&state](std::string_view typed) { return loc_keys::candidate_keys(state, typed); });
  });
  outcome.rules_us = micros(built.rules_time);
  outcome.build_us = micros(built.build_time);

  // An empty list with omitted items is not treated as no result; it goes on to limit_items. With
  // nothing omitted, known value rules end the request with null, and otherwise the workspace-wide
  // names are offered.
  if (built.batch.items.empty() && built.batch.omitted == 0) {
    if (built.value_rules_known) co_return superseded(outcome, start);
    co_return fallback_items(state, word, outcome, start);
  }
  // A tree parsed for this request counts as current just like a stored one that matches the text;
  // a stale tree does not.
  const bool current = source == TreeSource::Current || source == TreeSource::Fresh;
  ac::filter::Limited limited =
      ac::filter::limit_items(std::move(built.batch), word.typed, tree->errors.empty(), current, kCompleteMax, kFilteredCap);
  ac::request::apply_edit_range(limited.items, word);
  // Passing false keeps a list that ended up empty as an empty list with its incomplete flag,
  // where the other branches would answer null.
  co_return finish(outcome, start, std::move(limited.items), limited.incomplete, limited.strategy, "context", false);
}

}  // namespace request

// Malformed parameters are rejected before any waiting. After that the order matters: earlier
// notifications are awaited first, so the text read by the computation includes the edits sent
// before this request.
rt::Task<jsonrpc::RequestResult> completion_impl(std::shared_ptr<ServerHandle> handle, const OrderingSlot* slot,
                                                 json::value params) {
  protocol::CompletionParams decoded;
  try {
    decoded = json::value_to<protocol::CompletionParams>(params);
  } catch (const std::exception& e) {
    co_return jsonrpc::invalid_params("CompletionParams", e);
  }
  co_await server::await_prior_notifications(slot, handle->state->notification_ordering);
  // The store and the completion registry are looked up by this string, so it is normalised before
  // either is used.
  decoded.position.text_document.uri = paths::normalize_uri_string(decoded.position.text_document.uri);
  SpanScope scope(profiling::Level::Info, kRequestTarget, "completion_impl",
                  {{"uri", decoded.position.text_document.uri},
                   {"line", decoded.position.position.line},
                   {"col", decoded.position.position.character}});
  const bool label_details = handle->state->completion_label_details_support.load(std::memory_order_acquire);
  const bool snippets = handle->state->completion_snippet_support.load(std::memory_order_acquire);
  // Without a slot the sequence is 0, which never displaces a registered number: if the document
  // already has 5, the request finds 5 at its first check and answers null.
  std::optional<CompletionAnswer> answer = co_await request::compute_completions(handle, std::move(decoded), scope,
                                                                                  slot != nullptr ? slot->sequence : 0);
  if (!answer) co_return json::value(nullptr);
  // The items are built in one form and adapted here to what the client supports: label details
  // are added if it takes them, and snippets become plain text if it does not.
  if (label_details) ac::builders::add_label_details(answer->items);
  if (!snippets) ac::builders::make_plain_text(answer->items);
  co_return protocol::completion_list_json(answer->items, answer->incomplete);
}

}  // namespace qelvok::lsp::completion
