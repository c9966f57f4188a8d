#pragma once
// The workspace info: what every indexed script file contributes (its FileInfo, its part of the
// type index, name counters, variable locations, rule-walk and name-template references and the
// inputs of name-template matching), kept so that a file can be added, replaced or removed with
// everything it contributed, and the queries that validation, hover and navigation ask of it.
//
// Locking: one WorkspaceInfo per server, behind the server's workspace-info reader/writer lock.
// Every function that changes the record is called with the lock held for writing, every query
// with it held at least for reading. Nothing here takes a lock of its own except the derived
// index cell (which serialises its builders) and the type index's tracked names.
//
// Per-file road (all under one write hold): fingerprint; type index pending batch opened
// (type_index_mut(info).begin_pending(file)); remove_file; update_file (or, on the scan path,
// integrate_file_info with an update extracted beforehand); pending batch committed;
// fingerprint again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "index/collect.hpp"
#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "info/key_guards.hpp"
#include "info/parameter_uses.hpp"
#include "info/references.hpp"
#include "info/untold_words.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

using index::SharedTextMap;
using support::TextMap;
using support::TextSet;
using index::collect::VariableItem;

// ---------------------------------------------------------------------------------------------
// Derived once per rule set

struct DerivedIndex {
  std::vector<NameTemplate> name_templates;
  std::shared_ptr<const TextSet> variable_writers;  // the info's set when this was built
  KeyTypeIndex key_types;
  TextSet key_names;  // the literal alias keys of every category, ASCII-lower-cased
  const rules::RuleSet* built_from = nullptr;  // identity only, never read through
};

// ---------------------------------------------------------------------------------------------
// What one file contributes

struct EventTargetSave {
  std::string name;
  Range range;
  bool global = false;  // save_global_event_target_as
  friend bool operator==(const EventTargetSave&, const EventTargetSave&) = default;
};

struct FileInfo {
  std::vector<EventTargetSave> event_target_saves;
  TextMap<std::vector<Range>> type_defs;        // block keys that are type names
  TextMap<std::vector<Range>> bracketed_names;  // values written <name>
  TextMap<std::vector<VariableItem>> variables;    // kind → items
  TextMap<Range> name_positions;                 // "@" keys and variable names
  TextSet event_target_names;
  TextMap<Range> inline_scripts;  // script name → range of its script entry
  TextSet instance_names;         // ASCII-lower-cased names of the file's type instances
  std::uint64_t instances_digest = 0;
  std::uint64_t names_digest = 0;
  // The words standing where the rules do not describe them, sorted by hash (`untold_words.hpp`).
  std::vector<UntoldWord> untold_words;
};

// (type name, ASCII-lower-cased instance name), with its hash. Keys are made where a file is
// read (on any thread), so filing them only copies shared texts and reuses the hash.
struct TemplateKey {
  TemplateKey() = default;
  TemplateKey(std::string_view type, std::string_view lower);
  // Shares both texts and reuses the hashes they keep; the same key as from their views.
  TemplateKey(SharedText type, SharedText lower);
  // The hash of the key of these texts, from their `support::TextHash` hashes.
  static std::size_t hash_of(std::size_t type_hash, std::size_t lower_hash) noexcept;
  SharedText type_name;
  SharedText lower_name;
  std::size_t hash = 0;
  friend bool operator==(const TemplateKey& a, const TemplateKey& b) noexcept {
    return a.hash == b.hash && a.type_name == b.type_name && a.lower_name == b.lower_name;
  }
};
// A key by the views of its texts, with the hash the key has: a lookup that makes no key.
struct TemplateKeyView {
  std::string_view type_name;
  std::string_view lower_name;
  std::size_t hash = 0;
};
struct TemplateKeyHash {
  using is_transparent = void;
  std::size_t operator()(const TemplateKey& key) const noexcept { return key.hash; }
  std::size_t operator()(const TemplateKeyView& key) const noexcept { return key.hash; }
};
struct TemplateKeyEqual {
  using is_transparent = void;
  bool operator()(const TemplateKey& a, const TemplateKey& b) const noexcept { return a == b; }
  bool operator()(const TemplateKeyView& a, const TemplateKey& b) const noexcept {
    return a.hash == b.hash && support::TextEqual{}(a.type_name, b.type_name.view()) &&
           support::TextEqual{}(a.lower_name, b.lower_name.view());
  }
  bool operator()(const TemplateKey& a, const TemplateKeyView& b) const noexcept { return (*this)(b, a); }
};
// Kept for every key of every file that a template may make (millions in a large workspace):
// 16 bytes each.
struct TemplateCandidate {
  SharedText file;
  std::uint32_t token = 0;      // index into the file's tokens
  std::uint32_t template_ = 0;  // index into the derived index's name templates
  friend bool operator==(const TemplateCandidate&, const TemplateCandidate&) = default;
};
using TemplateCandidateMap = boost::unordered_flat_map<TemplateKey, std::vector<TemplateCandidate>, TemplateKeyHash>;

// The workspace's candidate lists, split by the keys' hashes into parts: a key lives in the part
// part_of gives it, so a scan's filing threads each fill parts of their own side by side, and the
// whole is handed back without merging them.
struct TemplateCandidateParts {
  static constexpr std::size_t kParts = 8;
  static std::size_t part_of(const TemplateKey& key) noexcept {
    return static_cast<std::size_t>(((static_cast<std::uint64_t>(key.hash) * 0x9E3779B97F4A7C15ull) >> 32) % kParts);
  }

  std::array<TemplateCandidateMap, kParts> parts;

  TemplateCandidateMap& part_for(const TemplateKey& key) noexcept { return parts[part_of(key)]; }
  // The key's list; none when no candidate is filed under it.
  const std::vector<TemplateCandidate>* find(const TemplateKey& key) const;
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
};

struct FileTemplateData {
  std::vector<NameToken> tokens;  // document order
  SharedText file;
  // Each key's list (by token, then template), grouped by the part of the workspace's map the
  // key goes to: part p's lists are candidates[part_starts[p]] up to candidates[part_starts[p + 1]].
  std::vector<std::pair<TemplateKey, std::vector<TemplateCandidate>>> candidates;
  std::array<std::uint32_t, TemplateCandidateParts::kParts + 1> part_starts{};
  // The same keys in the order the file's map of them held them: the file's key list.
  std::vector<TemplateKey> keys;
  // What holds only while guarded blocks are (or are not) calls: resolved against the index.
  FileGuards guards;
};

// The inputs' candidates and keys from a map of the file's lists, which it takes.
void set_template_candidates(FileTemplateData& inputs, TemplateCandidateMap candidates);

struct FileInfoUpdate {
  std::string file;
  FileInfo info;
  index::type_index::RecordCollection type_records;  // hook links and archetype prefixes
  std::vector<std::string> scripted_loc_names;
  std::vector<std::string> scripted_gui_names;
  std::vector<FileReference> references;
  FileTemplateData templates;
  std::shared_ptr<const DerivedIndex> derived;
  index::type_index::TypeCollection instances;
  index::type_index::TypeCollection subtype_instances;
  index::type_index::FileValues dynamic_values;
  index::type_index::FileValues value_set_values;
  FileParameters parameters;
};

// ---------------------------------------------------------------------------------------------
// The record

class DeferredTemplateFiler;

// Sites by type, then lower-cased name; with the reverse index by file. A file is listed in
// `by_file` while it has a site, and each of its sites holds the very text of its key there.
struct NameSites {
  SharedText lower_name;
  std::vector<ReferenceSite> sites;  // filing order, never empty
};
struct ReferenceMap {
  SharedTextMap<SharedTextMap<NameSites>> by_type;
  SharedTextMap<std::vector<std::pair<SharedText, SharedText>>> by_file;  // (type, lower name)
};

// The (type, lower-cased name) pairs that recorded files' key guards test: each has an id while
// some file's guards test it, kept once however many files do, with the files that test it (in
// the order they were filed).
struct GuardNames {
  boost::unordered_flat_map<TemplateKey, std::uint32_t, TemplateKeyHash, TemplateKeyEqual> ids;
  std::vector<TemplateKey> keys;               // by id; an unused id's is empty
  std::vector<std::vector<SharedText>> files;  // by id
  std::vector<std::uint32_t> unused;           // ids free for the next new pair

  // The pair's id, given a new one (with no file) when no file tests it yet.
  std::uint32_t id_of(const TemplateKeyView& key);
  // The pair's id; none when no file tests it.
  std::optional<std::uint32_t> find(const TemplateKeyView& key) const;
  // Frees the id when no file tests its pair any more.
  void release_if_unused(std::uint32_t id);
};

// The derived-index cell: built at most once at a time, emptied by a reset.
struct DerivedCell {
  std::mutex mutex;
  std::shared_ptr<const DerivedIndex> value;
};

struct WorkspaceInfo {
  WorkspaceInfo();
  WorkspaceInfo(WorkspaceInfo&&) noexcept = default;
  WorkspaceInfo& operator=(WorkspaceInfo&&) noexcept = default;

  TextMap<FileInfo> files;
  TextMap<std::vector<std::pair<std::string, Range>>> type_defs;
  // Copied on write: readers keep the snapshot they took.
  index::type_index::SharedIndex type_index;
  TextMap<std::uint64_t> event_targets;
  TextMap<std::uint64_t> variables;
  TextMap<std::vector<std::pair<SharedText, Range>>> variable_locations;  // lower-cased name
  TextMap<std::uint64_t> inline_script_uses;
  std::shared_ptr<const TextSet> variable_writers;
  ReferenceMap references;
  ReferenceMap template_references;
  // The files whose untold words (`FileInfo::untold_words`) hold each hash.
  UntoldFiles untold_files;
  SharedTextMap<std::vector<NameToken>> template_tokens;
  TemplateCandidateParts template_candidates;
  SharedTextMap<std::vector<TemplateKey>> template_candidate_keys;
  // The files recorded with key guards: what holds in them only while a guarded block is (or is
  // not) a call, with the (type, lower-cased name) pairs their guards test; and the files by
  // those pairs, so that a definition's change refreshes the files whose blocks it decides.
  struct GuardedFile {
    FileGuards guards;
    std::vector<std::uint32_t> names;  // ids in `guard_names`, in the order the guards first test them
    GuardPairs pairs;                  // each guard's pairs, as indices into `names`
    // What the guards were recorded with: their pairs answer for them against these templates.
    std::shared_ptr<const DerivedIndex> recorded_with;
    // Whether the references of `guards` that held at the last refresh are filed in `references`
    // (the file's removal takes them out with its other sites): a refresh removes them only then.
    bool filed = false;
  };
  SharedTextMap<GuardedFile> key_guards;
  // Where each file's definitions use their parameters, and the arguments of its blocks that may
  // be calls (`parameter_uses`): only files that have some.
  SharedTextMap<std::vector<ParameterPlace>> parameter_places;
  SharedTextMap<std::vector<CallArgument>> call_arguments;
  // What the places add up to: the sum of every file's places digest, and an epoch counted up
  // whenever a file with places that hold under conditions of its key guards is filed or removed
  // (its guards may read otherwise). The callee table (`parameter_table`) is kept while both stay.
  std::uint64_t parameter_places_sum = 0;
  std::uint64_t parameter_places_epoch = 0;
  std::unique_ptr<ParameterTableCell> parameter_table_cell;
  GuardNames guard_names;
  std::unique_ptr<DerivedCell> derived;
  // Set while a batch of files is filed (a workspace scan): filing leaves the files' name-template
  // references and the tracked names alone, and recompute_template_references, which ends the
  // batch, files them all at once and clears the flag.
  bool template_references_deferred = false;
  // Within a batch, the threads that file the template candidates: template_candidates stays
  // empty until the batch ends and they give it back (template_candidate_keys is kept as ever).
  std::shared_ptr<DeferredTemplateFiler> template_filer;
};

// An empty record with a new, empty type index (`new` in the system's wording).
WorkspaceInfo new_info();

// Installs the new rules' variable-writer set and forgets everything derived from the old
// rules: the derived index, the template inputs and the template references.
void reset_for_rules(WorkspaceInfo& info, TextSet variable_writers);

// The derived index, built from `rules` when the cell is empty or holds one built from other
// rules (a caller that took its rules before a reload finishes with them; the next caller with
// the installed rules builds again). Callers keep the returned reference while they use it.
std::shared_ptr<const DerivedIndex> derived_index(const WorkspaceInfo& info, const rules::RuleSet& rules);
std::shared_ptr<const DerivedIndex> build_derived_index(std::shared_ptr<const TextSet> variable_writers,
                                                        const rules::RuleSet& rules);

// "info: {} files | type_index {} instances / {} types | {} vars | {} targets | {} type_defs".
std::string summary_line(const WorkspaceInfo& info);

// The type index for change: the current one when no snapshot shares it, else a copy.
index::type_index::TypeIndex& type_index_mut(WorkspaceInfo& info);

// ---------------------------------------------------------------------------------------------
// Extraction, integration, removal

// Everything one file contributes; reads nothing of the workspace info, so it runs on any thread.
FileInfoUpdate extract_file_info(std::shared_ptr<const DerivedIndex> derived, std::string_view file,
                                 const parser::ParsedFile& parsed, const string_table::StringTable& table,
                                 const rules::RuleSet& rules, std::string_view path,
                                 index::collect::FileTypeCollection types);

// The statement walk of extraction for one top-level child.
void collect_event_targets(parser::ChildRef child, const parser::ParsedFile& parsed,
                           const string_table::StringTable& table, const rules::RuleSet& rules, FileInfo& out);

// Files the update into the record and the type index. The file must not be integrated already
// (callers remove it first).
void integrate_file_info(WorkspaceInfo& info, FileInfoUpdate update, bool record_file);

// Retracts everything the file contributed; nothing happens for a file `files` does not hold.
void remove_file(WorkspaceInfo& info, std::string_view file);

// Derived index, extraction and integration of one file (already removed by the caller).
void update_file(WorkspaceInfo& info, std::string_view file, const parser::ParsedFile& parsed,
                 const string_table::StringTable& table, const rules::RuleSet& rules, std::string_view path,
                 index::collect::FileTypeCollection types, bool record_file);

// The subtype hook of the validation driver in the collectors' form: hand it to
// index::collect::collect_file_types.
void subtype_hook(const rules::RuleSet& rules, const parser::ParsedFile& file,
                  const index::collect::InstanceContext& instance, const string_table::StringTable& table,
                  index::collect::FileTypeCollection& collection);

// collect_file_types with the validation driver's subtype hook.
index::collect::FileTypeCollection collect_file_types(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                      std::string_view path,
                                                      const string_table::StringTable& table);

// ---------------------------------------------------------------------------------------------
// Queries (read lock)

// Sites under (type, lower-cased name), filing order; borrowed; empty when absent.
std::span<const ReferenceSite> lookup_reference_sites(const ReferenceMap& map, std::string_view type_name,
                                                      std::string_view name);
// Sites whose name equals `name` exactly.
std::vector<ReferenceLocation> find_references(const ReferenceMap& map, std::string_view type_name,
                                               std::string_view name);
// Every site under the lower-cased key.
std::vector<ReferenceLocation> find_template_references(const ReferenceMap& map, std::string_view type_name,
                                                        std::string_view name);
// At most `cap` locations and the count of all that qualify; files in `except` are left out.
std::pair<std::vector<ReferenceLocation>, std::uint64_t> find_references_except(
    const ReferenceMap& map, std::string_view type_name, std::string_view name, std::uint64_t cap,
    const TextSet& except);
std::pair<std::vector<ReferenceLocation>, std::uint64_t> find_template_references_except(
    const ReferenceMap& map, std::string_view type_name, std::string_view name, std::uint64_t cap,
    const TextSet& except);

// The sites one file made in one map, grouped by its (type, name) pairs in filing order.
std::vector<ReferenceRecord> sites_in_file(const ReferenceMap& map, std::string_view file);
// Rule-walk sites, then name-template sites (from_template set).
std::vector<ReferenceRecord> references_in_file(const WorkspaceInfo& info, std::string_view file);

// Every (file, range) where `<name>` is written; none when no file writes it.
std::optional<std::vector<std::pair<std::string, Range>>> find_name_in_files(const TextMap<FileInfo>& files,
                                                                            std::string_view name);
// Where a variable of that name (ASCII case ignored) stands; borrowed.
std::span<const std::pair<SharedText, Range>> variable_locations_for(const WorkspaceInfo& info,
                                                                     std::string_view name);
std::vector<std::pair<std::string, Range>> files_with_variable(const WorkspaceInfo& info, std::string_view name);
// At most `cap` distinct values the variable is set to, and whether more exist.
std::pair<std::vector<std::string>, bool> variable_occurrences(const WorkspaceInfo& info, std::string_view name,
                                                               std::size_t cap);
// Hover text of a variable's values: "Set to: a, b" with ", +more" when truncated; empty when
// no value is known.
std::string variable_hover_text(const WorkspaceInfo& info, std::string_view name);

// What other files may depend on: order-independent; 0 for a file `files` does not hold.
std::uint64_t file_fingerprint(const WorkspaceInfo& info, std::string_view file);
// Digest of the file's sites in one map.
std::uint64_t file_reference_digest(const ReferenceMap& map, std::string_view file);
// The file's references and definitions (code lenses).
std::uint64_t type_fingerprint(const WorkspaceInfo& info, std::string_view file);

// ---------------------------------------------------------------------------------------------
// Template upkeep and reference filing (write lock unless said otherwise)

// Every file's template references again; tracked names discarded; ends a deferred batch.
void recompute_template_references(WorkspaceInfo& info, const rules::RuleSet& rules);
// Starts a batch of filings whose template references wait for the recompute that ends it, with
// room for `files` files.
void defer_template_references(WorkspaceInfo& info, std::size_t files);
// Ends the batch without the recompute: later filings refresh their own references again.
void end_template_deferral(WorkspaceInfo& info);
// The template references of the (type, name) pairs whose definitions changed; false when none did.
bool refresh_template_references(WorkspaceInfo& info, const rules::RuleSet& rules);
// Rule-walk then name-template references of one file; changes nothing (read lock).
std::vector<ReferenceRecord> collect_file_references(const WorkspaceInfo& info, std::string_view file,
                                                     const parser::ParsedFile& parsed,
                                                     const string_table::StringTable& table,
                                                     const rules::RuleSet& rules, std::string_view path);

void add_reference_sites(ReferenceMap& map, std::string_view file, std::vector<FileReference> references);
void add_reference_sites(ReferenceMap& map, const SharedText& file, std::vector<FileReference> references);
void remove_reference_sites(ReferenceMap& map, std::string_view file);
std::vector<TemplateKey> store_template_inputs(WorkspaceInfo& info, FileTemplateData inputs);
void remove_template_inputs(WorkspaceInfo& info, std::string_view file);
// The file's name-template references again, from the (token, template) pairs of its candidates
// under defined names (a token under a guard condition only while it holds), and its rule-walk
// references under guard conditions filed where they hold.
void refresh_file_template_references(WorkspaceInfo& info, std::string_view file,
                                      std::span<const NameTemplate> templates,
                                      std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs);
// Files the key guards of a file (replacing its former ones); `recorded_with` is the derived
// index the file was recorded with (none: no templates).
void store_key_guards(WorkspaceInfo& info, const SharedText& file, FileGuards guards,
                      std::shared_ptr<const DerivedIndex> recorded_with);
void remove_key_guards(WorkspaceInfo& info, std::string_view file);

}  // namespace qelvok::info
