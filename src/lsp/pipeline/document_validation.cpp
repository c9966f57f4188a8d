/*
 * Validates a document of any kind and gives back its diagnostics, along with what later steps
 * need to know about the run. The asynchronous entry sorts documents by exclusion, localisation,
 * rules or script and hands script and localisation work to a blocking job. A script takes its
 * tree from the parse cache or a new parse, is indexed, and is checked against rules and workspace
 * data borrowed under reader locks, while its line table and parse diagnostics are made on another
 * thread. Usages are either filed in the shared state or handed back to the caller, depending on
 * the road taken. Two shared caches, the key snapshot and the merged usages, are labelled with
 * change counters and built again when their counter has moved.
 */
#include "lsp/pipeline/document_validation.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/json/value.hpp>

#include "analysis/loc_key_noting_view.hpp"
#include "analysis/retracted_keys_view.hpp"
#include "analysis/rules_document.hpp"
#include "game/game_id.hpp"
#include "localization/index_view.hpp"
#include "lsp/pipeline/closed_key_uses.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/pipeline/localisation_propagation.hpp"
#include "lsp/pipeline/localisation_validation.hpp"
#include "lsp/pipeline/loc_key_presence.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/documents/parsed_documents.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validation_record.hpp"
#include "lsp/scan/switches.hpp"
#include "parser/parser.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "string_table/overlay_room.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp {
namespace json = boost::json;

namespace {


// Parsed from the configured language on each call, so a changed setting takes effect with the
// next run.
std::uint8_t game_of(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return static_cast<std::uint8_t>(game::parse_game_id(state.settings.language));
}

// Returns a copy, which stays valid after the settings lock is released.
std::string encoding_of(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  return state.settings.position_encoding;
}

// A text validated with a version is an open document's; one without was read from disk.
support::paths::TextSource text_source_of(const std::optional<std::int32_t>& version) noexcept {
  return version ? support::paths::TextSource::Editor : support::paths::TextSource::Disk;
}

// Only the shared root pointer is taken under the lock; the path work happens after release and
// the pointer keeps the string alive.
std::string relative_path_of(ServerState& state, std::string_view uri) {
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    root = state.settings.roots.root_key;
  }
  return paths::root_relative_text(uri, root);
}

// A pointer that shares nothing: valid only while the lock guarding the pointee is held.
template <class T>
std::shared_ptr<const T> borrowed(const T& value) {
  // The aliasing constructor with an empty owner gives a non-null pointer with no reference count.
  // Copying it does not prolong the pointee's life, so such a pointer must not outlive the lock.
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &value);
}

// The reader locks of one run after the rules lock, in the documented order, and the inputs
// that borrow what they guard.
struct InputsLease {
  // Members are initialised in declaration order, which fixes the order in which the locks are
  // taken, and destroyed in reverse. `inputs` stands last so that the borrowed pointers go before
  // the locks that protect them.
  std::shared_lock<std::shared_mutex> info;
  std::shared_lock<std::shared_mutex> localisation;
  std::shared_lock<std::shared_mutex> scripts;
  validation::ValidationInputs inputs;

  // The check switches come from `settings` when given, else from the server's settings.
  InputsLease(ServerState& state, std::shared_ptr<const rules::RuleSet> rules,
              std::shared_ptr<const game::ScopeRegistry> scopes, std::shared_ptr<const validation::NameSet> rule_names,
              std::shared_ptr<const ValidationSnapshot> snapshot, string_table::StringTable strings, std::uint8_t game,
              const validate::TreeValidationSettings* settings = nullptr)
      : info(state.workspace_info_mutex), localisation(state.localisation_index_mutex), scripts(state.inline_scripts_mutex) {
    inputs.type_index = borrowed(state.workspace_info.type_index.get());
    inputs.rule_names = std::move(rule_names);
    // The result may be null, when there is no index or it has no keys. Code that uses the view
    // has to test it first.
    inputs.localisation = validate::localisation_view(state.localisation_index, validate::retracted_loc_keys(state));
    inputs.loc_keys = std::move(snapshot);
    inputs.inline_scripts = borrowed(state.inline_scripts);
    inputs.scopes = std::move(scopes);
    inputs.rules = std::move(rules);
    inputs.strings = std::move(strings);
    inputs.game = game;
    // With settings given, the settings lock is not taken at all, so the documents of one sweep
    // are checked with the same switches even if the settings change midway.
    if (settings != nullptr) {
      inputs.scope_checks = settings->scope_checks;
      inputs.variable_checks = settings->variable_checks;
      return;
    }
    std::shared_lock lock(state.settings_mutex);
    inputs.scope_checks = state.settings.scope_checks;
    inputs.variable_checks = state.settings.variable_checks;
  }
};


// Names are reduced to case-insensitive hashes, so spellings that differ only in case share one
// pending entry.
void add_pending_names(ServerState& state, const support::TextSet& names) {
  if (names.empty()) return;
  std::lock_guard lock(state.pending_usage_names_mutex);
  for (const auto& name : names) state.pending_usage_names.insert(analysis::case_insensitive_hash(name));
}

// Combines the server's shared tables with the overlay kept in the tree, so a stored tree is read
// with the overlay it was parsed with.
string_table::StringTable strings_for(const ServerState& state, const parser::ParsedFile& tree) {
  return string_table::StringTable{state.strings.shards, state.strings.registry, tree.overlay};
}

bool has_localisation_extension(std::string_view uri) {
  const auto extension = paths::extension_of(uri);
  if (!extension) return false;
  std::string lower(*extension);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lower == "yml" || lower == "yaml" || lower == "csv";
}

// The tree is local and is dropped on return; unlike a script's, it is not put in the document
// store. The rules lock covers only the copying of the pointer, which may be null and then reaches
// the check as null.
validate::DiagnosticList validate_rules_text(ServerState& state, std::string_view uri, const std::string& text,
                                             const lines::DocumentLines& lines,
                                             const validation::inline_ignore::InlineIgnores& ignores) {
  const parser::ParsedFile tree = parser::parse_string(text, state.strings);
  const std::filesystem::path path(paths::uri_to_path_string(uri));
  std::shared_ptr<const rules::RuleSet> rules;
  {
    std::shared_lock lock(state.rules_mutex);
    rules = state.rule_set;
  }
  validate::DiagnosticList out;
  for (const auto& finding : analysis::validate_rules_document(tree, path, rules.get(), state.strings)) {
    out.push_back(validate::rules_file_diagnostic(finding, lines));
  }
  // Silenced findings go before the cut, so they take no places: 120 findings of which 30 are
  // ignored leave 90 and no summary.
  validate::apply_inline_ignores(out, ignores);
  validate::cap_diagnostics(out, lines);
  return out;
}

}  // namespace

namespace validate {

// Gives null instead of an empty view when there is no index or no keys, so that a missing index
// can be told from a missing key. The extra layer that hides retracted keys is added only when
// there are some.
std::shared_ptr<const validation::LocalisationView> localisation_view(
    std::shared_ptr<const localization::LocalisationIndex> index, std::shared_ptr<const localization::KeySet> retracted) {
  if (!index || index->all_keys.empty()) return nullptr;
  if (retracted && !retracted->empty()) return analysis::view_without_retracted(std::move(index), std::move(retracted));
  return std::make_shared<const localization::IndexView>(std::move(index));
}

// Collects the keys of both registries into one set that is never changed once shared, so runs can
// keep reading it without a lock while a newer one is built.
std::shared_ptr<const ValidationSnapshot> validation_snapshot(ServerState& state) {
  // Read before the registries. If the counter moves while the keys are being collected, the set
  // is stored under the old number, fails the comparison next time and is built again.
  const std::uint64_t counter = state.localisation_change_counter.load(std::memory_order_acquire);
  {
    std::lock_guard lock(state.validation_snapshot_mutex);
    if (state.validation_snapshot && state.validation_snapshot->generation == counter && state.validation_snapshot->value) {
      return state.validation_snapshot->value;
    }
  }
  // Keys are kept lower-cased: every reader looks keys up lower-cased.
  auto keys = std::make_shared<ValidationSnapshot>();
  auto add_registry = [&keys](const TextMap<TextSet>& registry) {
    for (const auto& [uri, set] : registry) {
      // An upper bound: keys present in several files are counted each time but stored once.
      keys->reserve(keys->size() + set.size());
      for (const auto& key : set) {
        std::string lower(key);
        for (char& ch : lower) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        keys->insert(std::move(lower));
      }
    }
  };
  {
    // The two registries are read under separate locks, one after the other, so neither lock is
    // held while waiting for the other.
    std::shared_lock lock(state.editor_loc_keys_mutex);
    add_registry(state.editor_loc_keys);
  }
  {
    std::shared_lock lock(state.localisation_entries_mutex);
    add_registry(state.localisation_entries);
  }
  std::shared_ptr<const ValidationSnapshot> snapshot = std::move(keys);
  std::lock_guard lock(state.validation_snapshot_mutex);
  // The build runs without this lock, so two callers may build at once. The last one to store
  // wins, and its generation number still decides whether it is used.
  state.validation_snapshot = GenerationCached<ValidationSnapshot>{counter, snapshot};
  return snapshot;
}

// The road that records: the file's usages replace its entry in the shared state, names whose use
// changed become pending, and only then are the definitions checked against the merged usages of
// all files. `usages` is moved away and cannot be read afterwards.
validation::Diagnostics check_unused_definitions(ServerState& state, std::string_view uri, validation::UsageMap usages,
                                                 const rules::RuleSet& rules, std::uint8_t game,
                                                 const index::type_index::TypeIndex& index) {
  add_pending_names(state, store_file_usages(state, uri, std::move(usages)));
  // Until the workspace is indexed, a definition used only in an unread file would look unused, so
  // no findings are given. The usages have been filed by now all the same.
  if (!state.workspace_index_ready.load(std::memory_order_acquire)) return {};
  // Read before the merge, for the same reason as the key snapshot's counter: a change arriving
  // during the merge leaves the summary with an outdated number.
  const std::uint64_t counter = state.usage_change_counter.load(std::memory_order_acquire);
  std::shared_ptr<const UsageSummary> merged;
  {
    std::lock_guard lock(state.usage_summary_mutex);
    if (state.usage_summary && state.usage_summary->generation == counter) merged = state.usage_summary->value;
  }
  if (!merged) {
    // The merge holds only the reader lock on the usage maps, not the summary lock, so other runs
    // can still fetch a cached summary. Several may merge at the same time and each uses its own
    // result.
    auto fresh = std::make_shared<UsageSummary>();
    {
      std::shared_lock lock(state.usage_maps_mutex);
      for (const auto& [file, map] : state.usage_maps) validation::references::merge_usages(*fresh, map);
    }
    merged = std::move(fresh);
    std::lock_guard lock(state.usage_summary_mutex);
    state.usage_summary = GenerationCached<UsageSummary>{counter, merged};
  }
  return analysis::unused_definitions(rules, game, index, uri, *merged);
}

// Answers the same question without filing anything: `usages` is only read, and the other files'
// recorded usages are filtered into a local map. A run that may be cancelled or overtaken
// therefore leaves the shared usages as they were.
validation::Diagnostics check_unused_definitions_transient(ServerState& state, std::string_view uri,
                                                           const validation::UsageMap& usages,
                                                           const rules::RuleSet& rules, std::uint8_t game,
                                                           const index::type_index::TypeIndex& index) {
  if (!state.workspace_index_ready.load(std::memory_order_acquire)) return {};
  // The check asks only about the names this file defines: keep just those from the other
  // files' usages, instead of copying every used name of the workspace on each keystroke.
  validation::UsageMap defined;
  for (const index::type_index::FileInstance& definition : index.instances_in_file(uri)) {
    if (definition.instance == nullptr) continue;
    // The copy is lower-cased, while the instance in the index keeps its spelling.
    std::string lowered = definition.instance->name;
    support::ascii_lower_in_place(lowered);
    defined[std::string(definition.type_key)].insert(std::move(lowered));
  }
  validation::UsageMap merged;
  if (!defined.empty()) {
    std::shared_lock lock(state.usage_maps_mutex);
    for (const auto& [file, map] : state.usage_maps) {
      // The file's own recorded usages are older than the ones passed in. Counting them would keep
      // a definition alive through a reference the user has just deleted.
      if (file == uri) continue;
      for (const auto& [type, names] : map) {
        const auto wanted = defined.find(type);
        if (wanted == defined.end()) continue;
        // If the file defines only "a" under a type and another file uses "a" and "b" of that
        // type, only "a" is copied.
        for (const std::string& name : names)
          if (wanted->second.contains(name)) merged[type].insert(name);
      }
    }
  }
  // The file's own usages are added unfiltered, so a definition used only within its own file
  // counts as used.
  validation::references::merge_usages(merged, usages);
  return analysis::unused_definitions(rules, game, index, uri, merged);
}

namespace {

// The entry count of the overlay of the document's last stored tree: a text parsed again after
// an edit brings about as many texts of its own.
std::size_t last_overlay_size(ServerState& state, std::string_view uri) {
  // The shared pointer is copied under the lock and keeps the tree alive, so the overlay is read
  // after release. A document that is not open, or has no tree or overlay, gives 0.
  SharedTree last;
  {
    std::lock_guard lock(state.document_store_mutex);
    if (const OpenDocument* doc = state.document_store.find(uri)) last = doc->tree;
  }
  return last && last->overlay ? last->overlay->size() : 0;
}

// What the work done ahead of a validation took per KiB of text, in nanoseconds: the estimate of
// how long before the end of a change's pause a large text is parsed and extracted ahead. Noted by
// every such run and by every parse of a validation (which is most of that work). It starts at
// 40 ms per MiB, slower than a parse takes on a current machine.
std::atomic<std::uint64_t> ahead_ns_per_kib{40'000'000 / 1024};

// Keeps the latest speed, not an average. A run of 4 ms over 128 KiB stores 4,000,000 / 128 =
// 31,250 ns per KiB. Texts under 64 KiB are ignored, which also rules out a division by zero.
void note_ahead_speed(std::chrono::steady_clock::time_point started, std::size_t bytes) {
  const auto kib = bytes / 1024;
  if (kib < 64) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  ahead_ns_per_kib.store(static_cast<std::uint64_t>(ns.count()) / kib, std::memory_order_relaxed);
}

// Parses a script text with an overlay sized after the document's last tree.
SharedTree parse_script_text(ServerState& state, std::string_view uri, const std::string& text,
                             string_table::StringTable& strings) {
  // The table is handed back through `strings` because the caller needs the one this tree was
  // parsed with to read its names.
  strings = string_table::with_overlay_room(state.strings, last_overlay_size(state, uri));
  return std::make_shared<const parser::ParsedFile>(parser::parse_string(text, strings));
}

// The outcome of indexing and validating a parsed script, before its findings are converted.
struct ScriptFindings {
  ScriptOutcome outcome;
  validation::Diagnostics findings;
  std::optional<std::string> profile;
};

// Indexes the parsed script, refreshes its inline-script entry and validates it against the
// rules; none when the cancel flag stopped the validation. `known_hash` is the text's hash when the
// caller has it.
std::optional<ScriptFindings> check_parsed_script(const ScriptDocumentInput& input,
                                                  std::optional<std::uint64_t> known_hash, const SharedTree& tree,
                                                  const string_table::StringTable& strings) {
  // The inline-script refresh and the check of usages both take one of two roads, chosen by
  // whether the input has a cancel flag. With a flag, changes go to the code-lens refresh and
  // usages are handed back; without one, they go to the pending names and the shared usage maps.
  ServerState& state = *input.state;
  const std::string& text = *input.text;
  std::optional<std::uint64_t> text_hash;
  // A text without a version gets no hash, and the caller's hash saves a second pass over the
  // text.
  if (input.version) text_hash = known_hash ? *known_hash : support::fnv1a64(text);
  ScriptFindings out;
  ScriptOutcome& outcome = out.outcome;
  outcome.tree = tree;
  // Done before the rules are looked at and before the part that can be cancelled, so the index is
  // updated even when no findings come out.
  outcome.index_update.references = index_document(state, input.uri, *tree, strings, input.version, text_hash);

  if (auto name = refresh_inline_script(state, input.uri, text, input.version)) {
    if (input.cancel != nullptr) {
      std::lock_guard lock(state.code_lens_refresh_mutex);
      // Asks for a sweep of all open documents, not only those that refer to certain names. The
      // epoch moves so that a refresh already under way does not clear this request.
      ++state.code_lens_refresh.epoch;
      state.code_lens_refresh.dirty = true;
      state.code_lens_refresh.refresh_all = true;
    } else {
      std::lock_guard lock(state.pending_usage_names_mutex);
      state.pending_usage_names.insert(analysis::case_insensitive_hash(*name));
    }
  }

  const std::uint8_t game = game_of(state);
  // Taken before the rules lock, because building it may need several other locks.
  auto snapshot = validation_snapshot(state);
  // Held until the function returns, since `rules` is still read for the profile line. Without a
  // rule set the tree and the references are returned with no findings.
  std::shared_lock rules_lock(state.rules_mutex);
  if (!state.rule_set) return out;
  const auto started = std::chrono::steady_clock::now();
  const std::string path = relative_path_of(state, input.uri);
  InputsLease lease(state, state.rule_set, state.scope_registry, state.expected_loc_keys, snapshot, strings, game);
  // A text read from disk is a closed file's: the keys its validation asks about are recorded.
  std::shared_ptr<const analysis::KeyNotingView> noting;
  if (!input.version && lease.inputs.localisation) {
    // The view is moved into the noting wrapper, which takes its place in the inputs; `noting` is
    // kept so that the keys can be read after the run.
    noting = std::make_shared<const analysis::KeyNotingView>(std::move(lease.inputs.localisation));
    lease.inputs.localisation = noting;
  }
  const rules::RuleSet& rules = *lease.inputs.rules;
  const auto& index = *lease.inputs.type_index;
  analysis::ScriptRunOptions options;
  options.index_key = input.uri;
  options.cancel = input.cancel;
  options.collect_usages = analysis::needs_usages(game, rules);
  if (options.collect_usages) {
    // The lambdas capture `rules` and `index` by reference. Both stay valid because the lease and
    // the rules lock outlive the run.
    if (input.cancel != nullptr) {
      options.reference_check = [&](validation::UsageMap& usages) {
        return check_unused_definitions_transient(state, input.uri, usages, rules, game, index);
      };
    } else {
      options.reference_check = [&](validation::UsageMap& usages) {
        return check_unused_definitions(state, input.uri, std::move(usages), rules, game, index);
      };
    }
  }
  auto run = analysis::validate_script(*tree, path, lease.inputs, options);
  // Leaving here on cancellation skips the recording of keys below, so an unfinished run does not
  // replace a file's list with a partial one.
  if (!run) return std::nullopt;
  // Recorded even when empty. Without a localisation view there was nothing to note, and an empty
  // list is passed.
  if (!input.version) note_closed_key_uses(state, input.uri, noting ? noting->noted() : std::vector<std::uint64_t>());
  {
    std::lock_guard lock(state.code_lens_refresh_mutex);
    // Read after the run, so it includes the move that this run's own inline-script refresh may
    // have made above.
    outcome.code_lens_epoch = state.code_lens_refresh.epoch;
  }
  // Without a cancel flag the usages were moved into the shared maps by the check, so there is
  // nothing to hand back.
  if (options.collect_usages && input.cancel != nullptr) outcome.usages = std::move(run->usages);
  // What follows no longer reads the localisation or workspace data, so writers waiting for them
  // can go on while the profile line is built.
  lease.localisation.unlock();
  lease.info.unlock();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  out.profile = analysis::profile_line(reason_name(input.trigger), run->total_before_cap, elapsed, rules);
  out.findings = std::move(run->findings);
  return out;
}

}  // namespace

// Brings the tree, the findings and the side work together. Two things run at once: the check on
// this thread and the text-based work in a task group, and their results are joined only after
// both have ended.
std::optional<DocumentValidation> validate_script_document(const ScriptDocumentInput& input,
                                                           const ScriptRunExtras& extras) {
  ServerState& state = *input.state;
  const std::string& text = *input.text;

  SharedTree tree;
  string_table::StringTable strings;
  // Only versioned texts are looked up, by URI, version and text together, so a tree parsed ahead
  // of the validation is reused here.
  if (input.version) tree = server::cached_parse_lookup(state.last_parse, input.uri, *input.version, input.text);
  if (tree) {
    strings = strings_for(state, *tree);
  } else {
    const auto started = std::chrono::steady_clock::now();
    tree = parse_script_text(state, input.uri, text, strings);
    // Timed only when a parse really happened; a cache hit would make the estimate far too fast.
    note_ahead_speed(started, text.size());
    if (input.version) {
      // Stored before the check, so the parse is not lost if the validation is cancelled.
      server::store_parsed_document(state.document_store_mutex, state.document_store, state.last_parse, input.uri,
                                    *input.version, input.text, tree);
    }
  }
  // What the validation does not need is worked out beside it, on another thread: the line
  // table, the parse errors' diagnostics, the inline ignores and, when asked, the referenced names.
  struct Beside {
    // Declared before the task group, so it is destroyed after it. The task writes these fields by
    // reference, and they must not be read before `wait` returns.
    std::optional<lines::DocumentLines> lines;
    DiagnosticList parse_errors;
    validation::inline_ignore::InlineIgnores ignores;
    std::optional<analysis::NameHashSet> referenced_names;
  } beside;
  support::TaskGroup beside_group;
  beside_group.run([&beside, &text, &tree, &strings, encoding = encoding_of(state),
                    source = text_source_of(input.version), referenced = extras.referenced_names] {
    // The line table has to come first, as the parse errors are placed with it.
    beside.lines.emplace(lines::DocumentLines::create(text, encoding, source));
    beside.parse_errors = parse_error_diagnostics(tree->errors, *beside.lines);
    beside.ignores = validation::inline_ignore::parse_inline_ignores(text);
    if (referenced) beside.referenced_names = analysis::referenced_name_hashes(*tree, strings);
  });
  std::optional<ScriptFindings> checked;
  // The side task refers to locals of this function, so it must have ended before an exception
  // leaves. A second failure from the wait is dropped in favour of the first.
  try {
    checked = check_parsed_script(input, extras.text_hash, tree, strings);
  } catch (...) {
    try {
      beside_group.wait();
    } catch (...) {
    }
    throw;
  }
  beside_group.wait();
  // Tested after the wait, so a cancelled run does not leave the side task behind either.
  if (!checked) return std::nullopt;
  if (checked->profile) QELVOK_INFO(kProfileTarget, *checked->profile);
  DocumentValidation result;
  result.diagnostics = std::move(beside.parse_errors);
  // Parse errors come first and findings after them. The ignores are applied last, to both
  // together, although they touch only entries with a code.
  append_findings(result.diagnostics, checked->findings, *beside.lines);
  apply_inline_ignores(result.diagnostics, beside.ignores);
  ScriptOutcome& outcome = checked->outcome;
  outcome.referenced_names = std::move(beside.referenced_names);
  result.outcome = std::move(outcome);
  return result;
}

// Gives the time before the end of the pause at which work should start: the expected duration,
// half as much again and 5 ms. At the starting speed 1 MiB takes 39,062 x 1,024 ns, about 40 ms,
// which gives 59 + 5 = 64 ms. With a pause of 100 ms this is cut to 50 ms.
std::chrono::milliseconds parse_ahead_lead(std::size_t bytes, std::chrono::milliseconds pause) {
  // Below this size a parse takes a few milliseconds: the validation parses on its own.
  constexpr std::size_t kMinBytes = 256 * 1024;
  if (bytes < kMinBytes) return std::chrono::milliseconds(0);
  const std::uint64_t expected_ns = ahead_ns_per_kib.load(std::memory_order_relaxed) * (bytes / 1024);
  const auto lead = std::chrono::milliseconds(expected_ns * 3 / 2 / 1'000'000 + 5);
  return std::min(lead, pause / 2);
}

// Does the parse and the extraction for the index while the user is still pausing, and leaves both
// where the validation looks for them. It produces no diagnostics, and skipping or failing it
// costs only time.
rt::Task<void> parse_ahead(std::shared_ptr<ServerState> state, std::string uri, std::int32_t version,
                           SharedSpan span) {
  if (paths::is_localisation_file(uri) || has_localisation_extension(uri) || paths::is_rules_file(uri)) co_return;
  SharedText text;
  {
    std::lock_guard lock(state->document_store_mutex);
    const OpenDocument* doc = state->document_store.find(uri);
    // An edit or a close since the call, or a tree that is already current, makes the work
    // pointless.
    if (doc == nullptr || doc->version != version || !doc->text || doc->tree_is_current()) co_return;
    text = doc->text;
  }
  if (server::cached_parse_lookup(state->last_parse, uri, version, text)) co_return;
  // The work owns what it reads: a newer edit aborts the awaiting task while the work runs on.
  // Work that fails here is left to the validation, which does it again and reports.
  auto work = [state, uri, text, version] {
    try {
      const auto started = std::chrono::steady_clock::now();
      string_table::StringTable strings;
      SharedTree tree = parse_script_text(*state, uri, *text, strings);
      server::store_parsed_document(state->document_store_mutex, state->document_store, state->last_parse, uri,
                                    version, text, tree);
      // The extraction for the file index, against the rules and derived index of the moment:
      // the validation files it when both are still current.
      const std::shared_ptr<const rules::RuleSet> rules = rules_view(*state).rules;
      if (rules) {
        std::string relative = relative_path_of(*state, uri);
        auto collection = extract_for_index(*state, *rules, uri, *tree, relative, strings);
        // Kept only while the document is still open at this text, checked under the store's
        // lock: a close that removes it afterwards also drops the entry. The entry it replaces
        // is freed after the lock.
        std::optional<ExtractionAhead::Entry> replaced;
        std::lock_guard lock(state->document_store_mutex);
        const OpenDocument* doc = state->document_store.find(uri);
        if (doc != nullptr && doc->version == version && doc->text == text) {
          replaced = keep_extraction_ahead(state->extraction_ahead, uri, tree, std::move(relative), std::move(collection));
        }
      }
      // Covers parse and extraction together, so the estimate fits the whole of what runs ahead.
      note_ahead_speed(started, text->size());
    } catch (const std::exception& error) {
      QELVOK_DEBUG(kValidateTarget, "work ahead of validation failed", {"uri", uri}, {"error", error.what()});
    }
  };
  co_await rt::block_in_place(entered_in(std::move(span), std::move(work)));
}

// The three pointers are copied under one lock, so they belong to the same state of the rules, and
// they stay alive as long as the returned view does.
RulesView rules_view(ServerState& state) {
  std::shared_lock lock(state.rules_mutex);
  return RulesView{state.rule_set, state.scope_registry, state.expected_loc_keys};
}

// Copied under one lock, so the values fit together and the caller can use them for many documents
// without locking again.
TreeValidationSettings tree_validation_settings(ServerState& state) {
  std::shared_lock lock(state.settings_mutex);
  const Settings& settings = state.settings;
  return TreeValidationSettings{static_cast<std::uint8_t>(game::parse_game_id(settings.language)),
                                settings.roots.root_key, settings.position_encoding, settings.scope_checks,
                                settings.variable_checks};
}

// For a single document: reads the settings and the rules itself, then does the same work as the
// overload below.
std::pair<DiagnosticList, std::optional<validation::UsageMap>> validate_document_tree(
    ServerState& state, std::string_view uri, const SharedTree& tree, const lines::DocumentLines& lines,
    bool record_usages) {
  const TreeValidationSettings settings = tree_validation_settings(state);
  return validate_document_tree(state, uri, tree, lines, record_usages, settings, rules_view(state));
}

// Checks a tree that already exists, without parsing, indexing or a cancel flag. An excluded
// document gives an empty list and no usages; without rules the list holds the parse errors only.
std::pair<DiagnosticList, std::optional<validation::UsageMap>> validate_document_tree(
    ServerState& state, std::string_view uri, const SharedTree& tree, const lines::DocumentLines& lines,
    bool record_usages, const TreeValidationSettings& settings, const RulesView& view) {
  std::pair<DiagnosticList, std::optional<validation::UsageMap>> out;
  if (server::is_document_excluded(state, uri)) return out;
  auto snapshot = validation_snapshot(state);
  out.first = parse_error_diagnostics(tree->errors, lines);
  if (!view.rules) return out;
  const std::uint8_t game = settings.game;
  const std::string path = paths::root_relative_text(uri, settings.root_key);
  // The rules lock is not taken here: `view` owns the rules, scopes and names, and the lease
  // borrows only what its own locks guard.
  InputsLease lease(state, view.rules, view.scopes, view.rule_names, snapshot, strings_for(state, *tree), game,
                    &settings);
  analysis::ScriptRunOptions options;
  options.index_key = uri;
  options.collect_usages = analysis::needs_usages(game, *view.rules);
  // The reference findings join the others before the one cut, as on an edit's road.
  if (options.collect_usages) {
    const auto& index = *lease.inputs.type_index;
    options.reference_check = [&](validation::UsageMap& usages) {
      // When recording, the usages are moved into the shared maps here; otherwise they stay in the
      // run and are handed back below.
      if (record_usages) return check_unused_definitions(state, uri, std::move(usages), *view.rules, game, index);
      return check_unused_definitions_transient(state, uri, usages, *view.rules, game, index);
    };
  }
  auto run = analysis::validate_script(*tree, path, lease.inputs, options);
  if (!run) return out;
  append_findings(out.first, run->findings, lines);
  // The second part is filled only when the caller asked for no recording. A sweep relies on this
  // to file usages after checking that the document is still current.
  if (run->usages && !record_usages) out.second = std::move(run->usages);
  return out;
}

// The order of the tests decides how a document is treated: exclusion, localisation file,
// localisation extension, rules file, and script for everything else. An empty optional means the
// run gave no result, while an empty `DocumentValidation` is a result with no diagnostics.
rt::Task<std::optional<DocumentValidation>> run_document_validation(std::optional<std::int32_t> version,
                                                                     std::shared_ptr<ServerHandle> handle,
                                                                     std::string uri, SharedText text,
                                                                     std::shared_ptr<std::atomic<bool>> cancel,
                                                                     std::shared_ptr<TextSet> key_sink,
                                                                     ValidationReason trigger, SharedSpan span,
                                                                     ScriptRunExtras extras) {
  auto state = handle->state;
  // A missing text is validated as an empty one, so the code below can dereference the pointer.
  if (!text) text = std::make_shared<const std::string>();
  if (server::is_document_excluded(*state, uri)) {
    // What the file contributed is withdrawn and its name set erased, and the empty result leaves
    // no diagnostics for it.
    withdraw_file(handle, uri);
    std::unique_lock lock(state->document_name_keys_mutex);
    if (auto it = state->document_name_keys.find(uri); it != state->document_name_keys.end()) {
      state->document_name_keys.erase(it);
    }
    co_return DocumentValidation{};
  }
  if (paths::is_localisation_file(uri)) {
    // A newer edit aborts this task and frees its frame while the pool job still runs to its end,
    // so the job owns everything it reads: the shared text, its own strings and cancel flag, and
    // the line table, which it builds itself and hands back with the result.
    struct Checked {
      std::optional<LocalisationValidation> validation;
      lines::DocumentLines lines;
    };
    auto work = [state, text, cancel, version, trigger, uri, encoding = encoding_of(*state),
                 path = paths::uri_to_path_string(uri)]() {
      scan::blocking_test_hold("QELVOK_LOC_VALIDATION_HOLD_FILE", "QELVOK_LOC_VALIDATION_HOLD_READY_FILE");
      Checked out{std::nullopt, lines::DocumentLines::create(*text, encoding, text_source_of(version))};
      out.validation = validate_localisation_document(
          LocalisationDocumentInput{*text, path, version, trigger, state.get(), uri, cancel.get(), &out.lines});
      return out;
    };
    auto run = rt::block_in_place(entered_in(span, std::move(work)));
    Checked done = co_await std::move(run);
    std::optional<LocalisationValidation>& checked = done.validation;
    const lines::DocumentLines& lines = done.lines;
    if (!checked) co_return std::nullopt;
    if (checked->cache && version) {
      std::variant<bool, DocumentStoreError> kept;
      {
        // The store lock covers only the retaining call. A refusal is logged and changes nothing
        // else, since the validation result is already complete.
        std::lock_guard lock(state->document_store_mutex);
        kept = state::retain_localisation_cache(state->document_store, uri, *version, checked->text_hash,
                                                std::move(checked->cache));
      }
      if (const auto* refused = std::get_if<DocumentStoreError>(&kept)) {
        QELVOK_DEBUG(kValidateTarget, "localisation cache not retained", {"uri", uri}, {"reason", error_text(*refused)});
      }
    }
    // With a sink the caller gathers changed keys, for instance over several files, and the
    // follow-up work is left to it. Without one, the closed and open users of the keys are dealt
    // with here, before this document's result is returned.
    if (key_sink) {
      for (auto& key : checked->changed_keys) key_sink->insert(key);
    } else if (!checked->changed_keys.empty()) {
      revalidate_closed_key_users(handle, checked->moved_keys);
      auto follow_up = follow_up_localisation_keys(handle, uri, std::move(checked->changed_keys), span);
      co_await std::move(follow_up);
    }
    apply_inline_ignores(checked->diagnostics, validation::inline_ignore::parse_inline_ignores(*text));
    cap_diagnostics(checked->diagnostics, lines);
    DocumentValidation result;
    result.diagnostics = std::move(checked->diagnostics);
    co_return result;
  }
  // Such a file has a localisation extension but did not pass the localisation test above. It gets
  // an empty list instead of being parsed as a script.
  if (has_localisation_extension(uri)) co_return DocumentValidation{};
  // Checked directly in this coroutine, not in a blocking job, and the cancel flag is not
  // consulted.
  if (paths::is_rules_file(uri)) {
    DocumentValidation result;
    const auto lines = lines::DocumentLines::create(*text, encoding_of(*state), text_source_of(version));
    result.diagnostics = validate_rules_text(*state, uri, *text, lines, validation::inline_ignore::parse_inline_ignores(*text));
    co_return result;
  }
  QELVOK_DEBUG(kValidateTarget, "[validate] parsing", {"uri", uri});
  // The job captures the shared state, text and cancel flag by value, so they survive if the
  // awaiting task is dropped. A missing flag becomes a null pointer, which selects the road that
  // files usages.
  auto work = [state, uri, text, cancel, version, trigger, extras]() {
    return validate_script_document(ScriptDocumentInput{version, state.get(), uri, text, cancel.get(), trigger},
                                    extras);
  };
  auto run = rt::block_in_place(entered_in(span, std::move(work)));
  co_return co_await std::move(run);
}

// Collects a parsed file's usages and files them, producing no diagnostics. Nothing happens
// without rules or when they need no usages.
void validate_with_state(const ServerHandle& handle, std::string_view uri, const parser::ParsedFile& file) {
  ServerState& state = *handle.state;
  const std::uint8_t game = game_of(state);
  support::TextSet changed;
  {
    std::shared_lock rules_lock(state.rules_mutex);
    if (!state.rule_set || !analysis::needs_usages(game, *state.rule_set)) return;
    const std::string path = relative_path_of(state, uri);
    // No key snapshot is passed, which saves building one for a run that only collects usages.
    InputsLease lease(state, state.rule_set, state.scope_registry, state.expected_loc_keys, nullptr,
                      strings_for(state, file), game);
    validation::UsageMap usages;
    validation::ctx::run_validation(file, path, lease.inputs, nullptr, &usages);
    // All reader locks are released, in the reverse of the order they were taken, before the
    // usages are stored. The borrowed pointers in the lease must not be used after this.
    lease.scripts.unlock();
    lease.localisation.unlock();
    lease.info.unlock();
    rules_lock.unlock();
    changed = store_file_usages(state, uri, std::move(usages));
  }
  // Names whose use changed become pending, so documents that refer to them can be looked at
  // later.
  add_pending_names(state, changed);
}

rt::Task<void> publish_when_ready(std::optional<std::uint64_t> text_hash, std::string uri, DiagnosticList diagnostics,
                                  std::optional<std::int32_t> version, jsonrpc::Client client,
                                  std::shared_ptr<ServerState> state) {
  // Before the workspace is indexed the list is emptied but still published, so the editor shows
  // nothing rather than findings based on half the workspace.
  if (!state->workspace_index_ready.load(std::memory_order_acquire)) diagnostics.clear();
  auto publish = publish_diagnostics(std::move(client), std::move(state), std::move(uri), std::move(diagnostics),
                                     version, text_hash, false);
  co_await std::move(publish);
}

}  // namespace validate

// Runs one validation inside its own span and returns just the diagnostics. It passes no cancel
// flag and no key sink, so usages are filed directly and changed localisation keys are followed up
// within the run. A run without a result gives an empty list.
rt::Task<validate::DiagnosticList> parse_and_validate(std::shared_ptr<ServerHandle> handle, std::string uri, SharedText text,
                                         std::optional<std::int32_t> version, ValidationReason reason) {
  // The URI and the text size are read for the span before both are moved into the call below.
  SpanScope scope(profiling::Level::Info, kValidateTarget, "parse_and_validate",
                  {{"uri", uri}, {"bytes", text ? text->size() : 0}, {"trigger", reason_name(reason)}});
  auto run = validate::run_document_validation(version, std::move(handle), std::move(uri), std::move(text), nullptr,
                                               nullptr, reason, scope.shared());
  auto result = co_await scope.within(std::move(run));
  co_return result ? std::move(result->diagnostics) : validate::DiagnosticList();
}

}  // namespace qelvok::lsp
