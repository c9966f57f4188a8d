// File info extraction: everything one parsed file contributes, without touching shared state.
#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>

#include "index/collect.hpp"
#include "index/dynamic_values.hpp"
#include "info/references.hpp"
#include "info/workspace_info.hpp"
#include "validation/subtype_matching.hpp"

namespace qelvok::info {

namespace {

constexpr std::string_view kEventTargetPrefix = "event_target:";

Range statement_range(const parser::Entry& entry) { return Range{entry.start, entry.after}; }

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};

// A text with its TextHash, computed once: text-keyed maps and sets are probed with it without
// hashing the text again, and a map keyed by it places its keys as one keyed by the texts would.
struct HashedText {
  std::string_view text;
  std::size_t hash = 0;
  std::size_t text_hash() const noexcept { return hash; }
  operator std::string_view() const noexcept { return text; }  // NOLINT: compared as its text
};
struct HashedTextHash {
  std::size_t operator()(const HashedText& text) const noexcept { return text.hash; }
};
struct HashedTextEqual {
  bool operator()(const HashedText& a, const HashedText& b) const noexcept { return a.text == b.text; }
};

bool is_bracketed_text(std::string_view text) { return text.size() >= 2 && text.front() == '<' && text.back() == '>'; }

// The name tokens of one text: the first and the last; each token links to the next of its text.
struct TokenGroup {
  std::string_view text;
  SharedText shared;  // the text its tokens keep, made at its first token
  std::uint64_t first = kNone;
  std::uint64_t last = kNone;
  std::uint64_t count = 0;
};

// Text → its group, in the order the texts are first met.
using GroupMap = boost::unordered_flat_map<HashedText, std::uint32_t, HashedTextHash, HashedTextEqual>;

// What the walk needs of a key text, worked out when the file first shows it.
struct KeyFacts {
  std::string_view text;
  std::size_t hash = 0;            // the text's TextHash
  std::uint32_t group = kNoGroup;  // none until a token of the text is met
  bool type_name = false;          // a type of the rules is named so
};

// One reader thread's scratch for the name tokens, kept from file to file.
struct TokenScratch {
  boost::unordered_flat_map<string_table::StringId, KeyFacts> by_id;  // shared-table ids only
  boost::unordered_flat_map<string_table::StringId, bool> bracketed;  // value id → written <name>
  std::vector<NameToken> tokens;
  std::vector<std::uint64_t> next;  // per token: the next token of its text
  std::vector<std::uint32_t> uses;  // per token: what the rules make of its key (a KeyUses decision)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> conditions;  // token → its guard condition, where not 0
  std::vector<TokenGroup> groups;
  KeyUses keys;  // what the rules make of the file's keys
  std::deque<std::string> copies;  // overlay texts, which are copied out of the table

  void reset() {
    // Past a large file the scratch is let go, so that small files do not clear a large table.
    constexpr std::size_t kKeep = 1u << 13;
    if (by_id.bucket_count() > kKeep) decltype(by_id)().swap(by_id);
    by_id.clear();
    if (bracketed.bucket_count() > kKeep) decltype(bracketed)().swap(bracketed);
    bracketed.clear();
    if (tokens.capacity() > kKeep) std::vector<NameToken>().swap(tokens);
    tokens.clear();
    if (next.capacity() > kKeep) std::vector<std::uint64_t>().swap(next);
    next.clear();
    if (uses.capacity() > kKeep) std::vector<std::uint32_t>().swap(uses);
    uses.clear();
    conditions.clear();
    if (keys.of_entry.capacity() > kKeep) std::vector<std::uint32_t>().swap(keys.of_entry);
    keys.of_entry.clear();
    keys.sets.clear();
    keys.choices.clear();
    keys.guards = KeyGuards();
    keys.uncertain.clear();
    if (groups.capacity() > kKeep) std::vector<TokenGroup>().swap(groups);
    groups.clear();
    copies.clear();
  }
};

// The name tokens a walk of the event targets collects on the way (each key is looked at once):
// the keys some name template may make as the rules read them (`scratch.keys`), grouped by text
// as they come. A key text's facts are worked out once per file: its id is remembered (a
// shared-table text never changes; an overlay text is read again every time).
struct TokenSink {
  const rules::RuleSet& rules;
  const string_table::StringTable& table;
  TokenScratch& scratch;
  GroupMap& group_of;

  // The facts of the key id; a shared id's are the remembered ones (a token's group is noted in
  // them), an overlay id's are held in `spare`.
  KeyFacts* key_facts(string_table::StringId id, KeyFacts& spare_facts) {
    const bool shared = !string_table::is_overlay_id(id);
    if (shared)
      if (const auto found = scratch.by_id.find(id); found != scratch.by_id.end()) return &found->second;
    std::string spare;
    const std::optional<std::string_view> resolved = index::text_view(table, id, spare);
    if (!resolved) return nullptr;
    std::string_view text = *resolved;
    if (!shared && !text.empty()) text = scratch.copies.emplace_back(text);
    const KeyFacts facts = make_facts(text);
    if (!shared) {
      spare_facts = facts;
      return &spare_facts;
    }
    return &scratch.by_id.emplace(id, facts).first->second;
  }

  KeyFacts make_facts(std::string_view text) {
    KeyFacts facts{text, support::TextHash{}(text)};
    facts.type_name = !rules.types.empty() && rules.type_indices.contains(HashedText{text, facts.hash});
    return facts;
  }

  // Whether the value text of the id is written <name> (false when the id does not resolve).
  bool is_bracketed(string_table::StringId id) {
    const bool shared = !string_table::is_overlay_id(id);
    if (shared)
      if (const auto found = scratch.bracketed.find(id); found != scratch.bracketed.end()) return found->second;
    std::string spare;
    const std::string_view text = index::text_view(table, id, spare).value_or(std::string_view());
    const bool bracketed = is_bracketed_text(text);
    if (shared) scratch.bracketed.emplace(id, bracketed);
    return bracketed;
  }

  void add_token(KeyFacts& facts, const parser::Entry& entry, std::uint32_t use, std::uint32_t condition) {
    if (facts.text.empty()) return;
    if (facts.group == kNoGroup) {
      const auto [group, added] =
          group_of.try_emplace(HashedText{facts.text, facts.hash}, static_cast<std::uint32_t>(scratch.groups.size()));
      if (added) scratch.groups.push_back(TokenGroup{facts.text});
      facts.group = group->second;
    }
    const std::uint64_t index = scratch.tokens.size();
    TokenGroup& group = scratch.groups[facts.group];
    if (group.shared.empty()) group.shared = SharedText(facts.text);
    scratch.tokens.push_back(NameToken{group.shared, Range{entry.start, entry.after}});
    scratch.next.push_back(kNone);
    scratch.uses.push_back(use);
    if (condition != 0) scratch.conditions.emplace_back(static_cast<std::uint32_t>(index), condition);
    if (group.first == kNone) {
      group.first = index;
    } else {
      scratch.next[group.last] = index;
    }
    group.last = index;
    ++group.count;
  }
};

// The candidates of the sink's tokens: its groups are taken in the order of a text-keyed map of
// them (as the texts are hashed and first met), so the keys are added in the same order as when
// the tokens are grouped afresh by text.
TemplateCandidateMap template_candidates(const TokenSink& sink, const SharedText& file,
                                         std::span<const NameTemplate> templates) {
  TemplateCandidateMap candidates;
  if (templates.empty()) return candidates;
  // The keys take this thread's own copies of the type names (the same texts and hashes): with
  // one count shared by every reader, each key made or dropped would pull its cache line from
  // another core.
  thread_local std::vector<SharedText> type_names;
  bool same = type_names.size() == templates.size();
  for (std::size_t t = 0; same && t < templates.size(); ++t) same = type_names[t].view() == templates[t].type_name;
  if (!same) {
    type_names.clear();
    for (const NameTemplate& tmpl : templates) type_names.emplace_back(tmpl.type_name);
  }
  const std::vector<std::uint64_t>& next = sink.scratch.next;
  const std::vector<std::uint32_t>& uses = sink.scratch.uses;
  const KeyUses& keys = sink.scratch.keys;
  for (const auto& [hashed, index] : sink.group_of) {
    const TokenGroup& chain = sink.scratch.groups[index];
    if (chain.count == 0) continue;
    const std::string_view text = references::key_name(chain.text).text;
    // Templates of the same prefix and suffix share the middle: it is lower-cased (and its key
    // text made) once.
    std::string_view lowered_middle;
    SharedText lower;
    for (std::uint64_t t = 0; t < templates.size(); ++t) {
      const NameTemplate& tmpl = templates[t];
      if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size()) continue;
      if (!text.starts_with(tmpl.prefix) || !text.ends_with(tmpl.suffix)) continue;
      const std::string_view middle = text.substr(
          tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size());
      if (middle.data() != lowered_middle.data() || middle.size() != lowered_middle.size()) {
        const index::LowerName lowered(middle);
        // A middle that is the whole token text in lower case is the text the tokens keep.
        lower = lowered.view() == chain.shared.view()
                    ? chain.shared
                    : SharedText(lowered.view());
        lowered_middle = middle;
      }
      // Only the tokens whose keys the rules let the template make.
      std::vector<TemplateCandidate>* list = nullptr;
      for (std::uint64_t token = chain.first; token != kNone; token = next[token]) {
        if (!keys.use_allows(uses[token], t)) continue;
        if (list == nullptr) {
          list = &candidates[TemplateKey{type_names[t], lower}];
          list->reserve(list->size() + chain.count);
        }
        list->push_back(TemplateCandidate{file, static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(t)});
      }
    }
  }
  // A list holds one text's tokens in order for one template; only lists of several texts (the
  // same name in other capitals) or templates need sorting.
  const auto before = [](const TemplateCandidate& a, const TemplateCandidate& b) {
    return a.token != b.token ? a.token < b.token : a.template_ < b.template_;
  };
  for (auto& [key, list] : candidates)
    if (list.size() >= 2 && !std::is_sorted(list.begin(), list.end(), before)) std::sort(list.begin(), list.end(), before);
  return candidates;
}

// Keeps only the guard conditions that what the file keeps tests (its tokens', guarded
// references' and parameter places' conditions) and those they are made of, numbered anew in
// the same order: each condition still refers only to earlier ones and holds where it held. A
// walk makes many that nothing kept tests (readings whose statements all decide alike).
void keep_tested_conditions(FileGuards& guards, FileParameters& parameters) {
  std::vector<GuardCondition>& conditions = guards.guards.conditions;
  const auto count = static_cast<std::uint32_t>(conditions.size());
  if (count == 0) return;
  // Marks first, then each kept condition's new number (0 for those dropped). A condition may
  // carry `kNamesInstance`, which is kept as it is.
  std::vector<std::uint32_t> renumbered(std::size_t{count} + 1, 0);
  const auto mark = [&](std::uint32_t condition) {
    condition &= ~kNamesInstance;
    if (condition <= count) renumbered[condition] = 1;
  };
  for (const auto& [token, condition] : guards.token_conditions) mark(condition);
  for (const FileReference& ref : guards.references) mark(ref.condition);
  for (const ParameterPlace& place : parameters.places) {
    for (const ParameterDecision& decision : place.decisions) mark(decision.condition);
    for (const auto& [condition, type] : place.types) mark(condition);
  }
  for (std::uint32_t c = count; c >= 1; --c) {
    if (renumbered[c] == 0) continue;
    const GuardCondition& made = conditions[c - 1];
    if (made.parent < c) mark(made.parent);
    if (made.other < c) mark(made.other);
  }
  std::uint32_t kept = 0;
  for (std::uint32_t c = 1; c <= count; ++c)
    if (renumbered[c] != 0) renumbered[c] = ++kept;
  if (kept == count) return;
  renumbered[0] = 0;
  // A number past the list (which never holds) stays past it.
  const auto renumber = [&](std::uint32_t condition) {
    const std::uint32_t bit = condition & kNamesInstance;
    condition &= ~kNamesInstance;
    return (condition <= count ? renumbered[condition] : condition - count + kept) | bit;
  };
  std::vector<GuardCondition> tested;
  tested.reserve(kept);
  for (std::uint32_t c = 1; c <= count; ++c) {
    if (renumbered[c] == 0) continue;
    GuardCondition made = conditions[c - 1];
    // A reference to itself or a later one (which never holds) stays one.
    made.parent = made.parent < c ? renumbered[made.parent] : renumbered[c];
    made.other = made.other < c ? renumbered[made.other] : renumbered[c];
    tested.push_back(made);
  }
  conditions = std::move(tested);
  for (auto& [token, condition] : guards.token_conditions) condition = renumber(condition);
  for (FileReference& ref : guards.references) ref.condition = renumber(ref.condition);
  for (ParameterPlace& place : parameters.places) {
    for (ParameterDecision& decision : place.decisions) decision.condition = renumber(decision.condition);
    for (auto& [condition, type] : place.types) condition = renumber(condition);
  }
}

void walk_event_targets(parser::ChildRef child, const parser::ParsedFile& parsed, const string_table::StringTable& table,
                        const rules::RuleSet& rules, FileInfo& out, TokenSink* sink) {
  if (child.kind == parser::ChildKind::BareValue) {
    // A block without a key holds statements as a keyed block does.
    if (const auto* block = std::get_if<parser::Block>(&parsed.bare_value(child).value))
      for (const parser::ChildRef& inner : parsed.block(*block)) walk_event_targets(inner, parsed, table, rules, out, sink);
    return;
  }
  if (child.kind != parser::ChildKind::Entry) return;
  const parser::Entry& entry = parsed.entry(child);
  std::string key_spare;
  std::string_view key;
  bool type_name = false;
  const auto* block = std::get_if<parser::Block>(&entry.value);
  if (sink != nullptr) {
    KeyFacts spare_facts;
    if (KeyFacts* facts = sink->key_facts(entry.key.exact, spare_facts)) {
      key = facts->text;
      type_name = facts->type_name;
      // A key decided under guard conditions is a token once per condition that lets it be a use.
      const KeyUses& keys = sink->scratch.keys;
      if (child.index < keys.of_entry.size() && keys.of_entry[child.index] < KeyUses::kChoices) {
        if (keys.of_entry[child.index] != KeyUses::kNone) sink->add_token(*facts, entry, keys.of_entry[child.index], 0);
      } else {
        for (const KeyUses::Choice& choice : keys.choices_of(child.index))
          if (choice.use != KeyUses::kNone) sink->add_token(*facts, entry, choice.use, choice.condition);
      }
    } else {
      type_name = block != nullptr && !rules.types.empty() && rules.type_indices.contains(key);
    }
  } else {
    key = index::text_view(table, entry.key.exact, key_spare).value_or(std::string_view());
    type_name = block != nullptr && !rules.types.empty() && rules.type_indices.contains(key);
  }
  const Range range = statement_range(entry);
  if (block != nullptr && type_name) out.type_defs[std::string(key)].push_back(range);
  // Only a token or a quoted text can be written <name>: other values never start with '<'. The
  // sink remembers the answer by id; the text is read again only for a value written so.
  {
    std::optional<string_table::StringId> value_id;
    if (const auto* token = std::get_if<parser::Token>(&entry.value))
      value_id = token->text.exact;
    else if (const auto* quoted = std::get_if<parser::Quoted>(&entry.value))
      value_id = quoted->text.exact;
    if (value_id && (sink == nullptr || sink->is_bracketed(*value_id))) {
      std::string value_spare;
      const std::string_view text = index::text_view(table, *value_id, value_spare).value_or(std::string_view());
      if (is_bracketed_text(text)) out.bracketed_names[std::string(text.substr(1, text.size() - 2))].push_back(range);
    }
  }
  if (block != nullptr)
    for (const parser::ChildRef& inner : parsed.block(*block)) walk_event_targets(inner, parsed, table, rules, out, sink);
  if (key.size() > kEventTargetPrefix.size() && key.starts_with(kEventTargetPrefix))
    out.event_target_names.insert(std::string(key.substr(kEventTargetPrefix.size())));
  if (key == "save_event_target_as" || key == "save_global_event_target_as") {
    std::string text = index::type_index::value_to_string(entry.value, table);
    if (!text.empty())
      out.event_target_saves.push_back(EventTargetSave{std::move(text), range, key == "save_global_event_target_as"});
  }
  if (key == "inline_script" && block != nullptr) {
    for (const parser::ChildRef& inner : parsed.block(*block)) {
      if (inner.kind != parser::ChildKind::Entry) continue;
      const parser::Entry& script = parsed.entry(inner);
      const bool is_script = string_table::with_text(table, script.key.exact, [](std::string_view k) {
                               return k == "script";
                             }).value_or(false);
      if (!is_script) continue;
      std::string name = index::type_index::value_to_string(script.value, table);
      if (!name.empty()) out.inline_scripts.insert_or_assign(std::move(name), statement_range(script));
    }
  }
  if (!key.empty() && key.front() == '@') out.name_positions.insert_or_assign(std::string(key), range);
}

}  // namespace

void collect_event_targets(parser::ChildRef child, const parser::ParsedFile& parsed,
                           const string_table::StringTable& table, const rules::RuleSet& rules, FileInfo& out) {
  walk_event_targets(child, parsed, table, rules, out, nullptr);
}

FileInfoUpdate extract_file_info(std::shared_ptr<const DerivedIndex> derived, std::string_view file,
                                 const parser::ParsedFile& parsed, const string_table::StringTable& table,
                                 const rules::RuleSet& rules, std::string_view path,
                                 index::collect::FileTypeCollection types) {
  FileInfoUpdate update;
  FileInfo& info = update.info;
  // The event targets and, on the same walk, the name tokens, grouped by text for the template
  // candidates. The tokens are gathered in this thread's scratch and moved into a list of their
  // exact size: the record keeps them as long as the file is indexed.
  thread_local TokenScratch thread_scratch;
  thread_local bool thread_scratch_busy = false;
  // An extraction started on this thread while another is under way takes a scratch of its own.
  std::optional<TokenScratch> own_scratch;
  const bool nested = thread_scratch_busy;
  TokenScratch& scratch = nested ? own_scratch.emplace() : thread_scratch;
  thread_scratch_busy = true;
  struct Release {
    bool nested;
    ~Release() {
      if (!nested) thread_scratch_busy = false;
    }
  } release{nested};
  scratch.reset();
  // The rule walk first: it decides which keys name templates may make.
  std::vector<UntoldWord>& untold = update.info.untold_words;
  references::collect_rule_walk(parsed, table, derived->key_types, rules, path, update.references,
                                KeyUseRules{derived->name_templates, &derived->key_names, nullptr, true, &untold},
                                scratch.keys);
  // A word where an instance of some type is defined is that definition, not an untold word.
  if (!untold.empty()) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> starts;
    for (const auto& [type, list] : types.instances)
      for (const index::type_index::FoundInstance& found : list) starts.emplace_back(found.line, found.column);
    std::sort(starts.begin(), starts.end());
    std::erase_if(untold, [&](const UntoldWord& word) {
      const std::uint32_t column = word.column;
      return std::binary_search(starts.begin(), starts.end(), std::pair{word.line, column}) ||
             (word.kind == UntoldKind::Key && column > 0 &&
              std::binary_search(starts.begin(), starts.end(), std::pair{word.line, column - 1}));
    });
    seal_untold_words(untold);
  }
  GroupMap group_of;
  TokenSink sink{rules, table, scratch, group_of};
  for (const parser::ChildRef& child : parsed.children) walk_event_targets(child, parsed, table, rules, info, &sink);
  std::vector<NameToken> tokens(std::make_move_iterator(scratch.tokens.begin()),
                                std::make_move_iterator(scratch.tokens.end()));
  index::collect::CollectedValues values =
      index::collect::collect_values(parsed, rules, table, derived->variable_writers.get());
  update.dynamic_values = index::dynamic_values::collect_file_dynamic_values(rules, parsed, path, table);
  update.scripted_loc_names = index::collect::collect_scripted_loc(parsed, path, table);
  update.scripted_gui_names = index::collect::collect_scripted_guis(parsed, path, table);
  for (const std::string& name : update.scripted_loc_names)
    info.names_digest += index::collect::names_digest({"l", index::ascii_lower(name)});
  for (const std::string& name : update.scripted_gui_names)
    info.names_digest += index::collect::names_digest({"g", index::ascii_lower(name)});
  info.instances_digest = index::collect::map_digest(types.instances);
  for (const auto& [type, list] : types.instances)
    for (const index::type_index::FoundInstance& found : list) info.instance_names.insert(index::ascii_lower(found.name));

  std::vector<VariableItem> scripted;
  scripted.reserve(info.name_positions.size());
  for (const auto& [name, range] : info.name_positions)
    scripted.push_back(VariableItem{name, std::nullopt, std::nullopt, range.start, range.end});
  info.variables = index::variables::collect_variables(rules, parsed, path, table, std::move(scripted));
  if (!values.items.empty()) {
    auto& list = info.variables["variable"];
    for (VariableItem& item : values.items) list.push_back(std::move(item));
  }
  for (const auto& [kind, items] : info.variables)
    for (const VariableItem& item : items) info.name_positions.insert_or_assign(item.name, Range{item.start, item.end});
  for (const EventTargetSave& save : info.event_target_saves) info.event_target_names.insert(save.name);

  update.templates.file = SharedText(file);
  set_template_candidates(update.templates, template_candidates(sink, update.templates.file, derived->name_templates));
  update.templates.tokens = std::move(tokens);
  update.parameters = collect_file_parameters(parsed, table, derived->name_templates, types.instances, scratch.keys,
                                              update.references);
  // What holds only under the guards: the conditions of the tokens and of the rule-walk references.
  const auto conditional = static_cast<std::size_t>(std::count_if(
      update.references.begin(), update.references.end(), [](const FileReference& ref) { return ref.condition != 0; }));
  if (!scratch.keys.guards.empty() || conditional != 0) {
    FileGuards& guards = update.templates.guards;
    guards.guards = std::move(scratch.keys.guards);
    guards.token_conditions = std::move(scratch.conditions);
    guards.uncertain = std::move(scratch.keys.uncertain);
    std::vector<FileReference> always;
    always.reserve(update.references.size() - conditional);
    guards.references.reserve(conditional);
    for (FileReference& ref : update.references)
      (ref.condition == 0 ? always : guards.references).push_back(std::move(ref));
    update.references = std::move(always);
    keep_tested_conditions(guards, update.parameters);
    // What is kept under the guards lives as long as the file: it takes no more room than it needs.
    guards.guards.guards.shrink_to_fit();
    guards.guards.conditions.shrink_to_fit();
    guards.token_conditions.shrink_to_fit();
  }
  scratch.reset();

  update.file = std::string(file);
  update.type_records.links = std::move(types.hook_records);
  update.type_records.prefixes = std::move(types.archetypes);
  update.derived = std::move(derived);
  update.instances = std::move(types.instances);
  update.subtype_instances = std::move(types.subtype_instances);
  update.value_set_values = std::move(values.members);
  return update;
}

void subtype_hook(const rules::RuleSet& rules, const parser::ParsedFile& file,
                  const index::collect::InstanceContext& instance, const string_table::StringTable& table,
                  index::collect::FileTypeCollection& collection) {
  validation::subtype::SubtypeCollection found;
  found.instances = std::move(collection.subtype_instances);
  found.records.links = std::move(collection.hook_records);
  validation::subtype::collect_instance_subtypes(rules, file, instance, table, found);
  collection.subtype_instances = std::move(found.instances);
  collection.hook_records = std::move(found.records.links);
}

index::collect::FileTypeCollection collect_file_types(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                      std::string_view path,
                                                      const string_table::StringTable& table) {
  return index::collect::collect_file_types(rules, file, path, table, &subtype_hook);
}

}  // namespace qelvok::info
