/*
 * Checks one file against the rule set and, when it is ready, the index of known type instances. A
 * single loop over the top-level blocks applies the checks tied to a folder, so the path decides
 * which of them run; ship designs and effect blocks are then looked for in any file. A view of
 * references to the file, strings, path and keyword ids is built once and handed to each check.
 * Checks that ask whether something exists stay silent when the index holds no instance of that
 * type.
 */
#include "validation/game_checks/stellaris.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>

namespace qelvok::validation::per_game::stellaris {

namespace p = parser;
namespace st = string_table;

namespace {

constexpr CodeRecord kQz120{"QZ120", "Trigger {} can be made a pretrigger (see code action to fix)"};
// The message is a bare placeholder because check_planet_killer composes the whole sentence from
// the requirement row.
constexpr CodeRecord kQz250{"QZ250", "{}"};
constexpr CodeRecord kQz227{"QZ227", "Section template {} can not be found"};
constexpr CodeRecord kQz229{"QZ229", "Component template {} can not be found"};

// What a planet killer needs beside it: (companion type, label in the message, name prefix).
struct PlanetKillerRequirement {
  // The name of the type in the index, which can differ from the label shown to the user, as with
  // scripted_trigger and "scripted trigger".
  std::string_view type;
  std::string_view label;
  std::string_view prefix;
};
// Each row is tested independently, so one planet killer can produce two findings.
constexpr std::array<PlanetKillerRequirement, 2> kPlanetKillerRequirements{{
    {"on_action", "on_action", "on_destroy_planet_with_"},
    {"scripted_trigger", "scripted trigger", "can_destroy_planet_with_"},
}};

// Section templates the game provides itself.
constexpr std::array<std::string_view, 2> kDefaultSectionTemplates{"DEFAULT_COLONIZATION_SECTION",
                                                                   "DEFAULT_CONSTRUCTION_SECTION"};

// Null unless the child is an entry with a block value, so callers can hand the result's value to
// file.block without another test.
const p::Entry* block_entry(const p::ParsedFile& file, p::ChildRef child) {
  if (child.kind != p::ChildKind::Entry) return nullptr;
  const p::Entry& entry = file.entry(child);
  return std::holds_alternative<p::Block>(entry.value) ? &entry : nullptr;
}

// The index holds at least one instance of the type.
bool has_any_instance(const index::type_index::TypeIndex& index, std::string_view type) {
  // A type that is absent and a type with an empty list both count as having no instances.
  const auto found = index.instances.find(type);
  return found != index.instances.end() && !found->second.empty();
}

// The pretrigger checks under every child block keyed `word`.
void check_pretrigger_blocks(const FileView& view, std::span<const p::ChildRef> children, std::string_view word,
                             const rules::TextSet& pretriggers, Diagnostics& out) {
  // A repeated key is handled each time it occurs. An entry with the right key but a plain value
  // is passed over.
  for (const p::ChildRef child : children) {
    if (!common::entry_key_is(child, view.file, view.strings, word)) continue;
    const p::Entry* block = block_entry(view.file, child);
    if (block != nullptr) check_pretriggers(view, view.file.block(block->value), pretriggers, out);
  }
}

// The entry must hold a block, as check_file ensures. With key = PK_CRACKER the names looked up
// are on_destroy_planet_with_PK_CRACKER among on_actions and can_destroy_planet_with_PK_CRACKER
// among scripted triggers.
void check_planet_killer(const FileView& view, const p::Entry& entry, const index::type_index::TypeIndex& index,
                         Diagnostics& out) {
  const std::span<const p::ChildRef> children = view.file.block(entry.value);
  const std::optional<std::string> type = common::child_value_text(children, view.file, view.strings, "type");
  if (!type || !common::ascii_iequals(*type, "planet_killer")) return;
  const std::optional<std::string> key = common::child_value_text(children, view.file, view.strings, "key");
  // Without a key there is no companion name to build, so nothing is reported here.
  if (!key) return;
  for (const PlanetKillerRequirement& row : kPlanetKillerRequirements) {
    // With no instance of the type indexed at all, every planet killer would be reported as
    // incomplete, so the row is skipped.
    if (!has_any_instance(index, row.type)) continue;
    const std::string name = fmt::format("{}{}", row.prefix, *key);
    // The lookup ignores case, so a companion spelled with different capitals satisfies the
    // requirement.
    if (index.has_instance_ci(row.type, name)) continue;
    const std::string sentence = fmt::format("Planet killer {} is missing {} {}", *key, row.label, name);
    // The finding sits at the start of the line on which the block begins and has no end position.
    out.push_back(ctx::make_diagnostic(view.path, kQz250.code, Severity::Error,
                                     error_codes::code_message(kQz250, {sentence}), Position{entry.start.line, 0},
                                     std::nullopt));
  }
}

// Only top-level designs and their direct section and component blocks are examined. The file's
// folder plays no part, so a design is checked wherever it is defined.
void check_ship_designs(const FileView& view, const index::type_index::TypeIndex& index, Diagnostics& out) {
  for (const p::ChildRef child : view.file.children) {
    const p::Entry* design = block_entry(view.file, child);
    if (design == nullptr ||
        (design->key.folded != view.words.ship_design && design->key.folded != view.words.global_ship_design))
      continue;
    for (const p::ChildRef part_ref : view.file.block(design->value)) {
      const p::Entry* part = block_entry(view.file, part_ref);
      if (part == nullptr) continue;
      const bool section = part->key.folded == view.words.section;
      if (!section && part->key.folded != view.words.component) continue;
      const std::string_view type = section ? "section_template" : "component_template";
      const std::optional<std::string> templ =
          common::child_value_text(view.file.block(part->value), view.file, view.strings, "template");
      // A part that names no template has nothing to look up and is left alone.
      if (!templ) continue;
      // The built-in names are accepted for sections only, and before the index is asked. A
      // component with such a name is looked up like any other.
      if (section) {
        bool built_in = false;
        for (std::string_view name : kDefaultSectionTemplates)
          built_in = built_in || common::ascii_iequals(*templ, name);
        if (built_in) continue;
      }
      // The first test prevents a flood of errors when no templates of this type are indexed; the
      // second is the actual lookup, ignoring case.
      if (!has_any_instance(index, type) || index.has_instance_ci(type, *templ)) continue;
      const CodeRecord& record = section ? kQz227 : kQz229;
      out.push_back(ctx::make_diagnostic(view.path, record.code, Severity::Error,
                                       error_codes::code_message(record, {*templ}), part->start,
                                       common::key_end(view.strings, *part)));
    }
  }
}

}  // namespace

StellarisKeywords intern_keywords(const st::StringTable& strings) {
  // Folded ids are kept because the checks compare them with folded keys, which makes keyword
  // matching independent of case.
  const auto id = [&strings](std::string_view word) { return st::intern_with_overlay(strings, word).folded; };
  StellarisKeywords words;
  words.set_empire_name = id("set_empire_name");
  words.set_planet_name = id("set_planet_name");
  words.if_ = id("if");
  words.else_ = id("else");
  words.else_if = id("else_if");
  words.ship_design = id("ship_design");
  words.global_ship_design = id("global_ship_design");
  words.section = id("section");
  words.component = id("component");
  words.research_leader = id("research_leader");
  return words;
}

void check_pretriggers(const FileView& view, std::span<const p::ChildRef> children, const rules::TextSet& pretriggers,
                       Diagnostics& out) {
  for (const p::ChildRef child : children) {
    if (child.kind != p::ChildKind::Entry) continue;
    const p::Entry& entry = view.file.entry(child);
    // A trigger written with a block is skipped even when its name is in the set, and the walk
    // does not enter it.
    if (std::holds_alternative<p::Block>(entry.value)) continue;
    // The set is searched with the folded key, so its names have to be in lower case to match.
    const std::string key = common::text_of(view.strings, entry.key.folded);
    if (!pretriggers.contains(key)) continue;
    out.push_back(ctx::make_diagnostic(view.path, kQz120.code, Severity::Information,
                                     error_codes::code_message(kQz120, {key}), entry.start,
                                     ctx::entry_end(entry)));
  }
}

void check_file(const p::ParsedFile& file, const rules::RuleSet& rules, const st::StringTable& strings,
                const SharedPath& path, const index::type_index::TypeIndex* index, Diagnostics& out) {
  // A null path becomes empty text, so the folder tests below need no null check.
  const std::string_view path_text = path ? std::string_view(*path) : std::string_view();
  const bool events = common::in_events_folder(path_text);
  const bool technology = common::in_folder(path_text, "common/technology");
  const bool pop_jobs = common::in_folder(path_text, "common/pop_jobs");
  const bool component_templates = common::in_folder(path_text, "common/component_templates");
  const StellarisKeywords words = intern_keywords(strings);
  // The view refers to the local words and the caller's arguments, so no check may keep it after
  // this function returns.
  const FileView view{file, strings, path, words};
  const bool index_ready = index != nullptr && index->ready;

  // Looked up once because the set is the same for each pop job; the event sets depend on the
  // entry's key and are found inside the loop.
  const auto pop_set = rules.pre_trigger_names.find(std::string_view("pop"));
  for (const p::ChildRef child : file.children) {
    const p::Entry* entry = block_entry(file, child);
    if (entry == nullptr) continue;
    const std::span<const p::ChildRef> children = file.block(entry->value);
    if (events) {
      const std::string key = common::text_of(strings, entry->key.folded);
      constexpr std::string_view kSuffix = "_event";
      if (key.ends_with(kSuffix)) {
        // The event's scope is its key without the six-character suffix: planet_event gives
        // planet. pop_group_event would give pop_group, so it is mapped to the pop set by hand. A
        // scope without a set gets no pretrigger check.
        const std::string kind = key == "pop_group_event" ? "pop" : key.substr(0, key.size() - kSuffix.size());
        const auto set = rules.pre_trigger_names.find(kind);
        if (set != rules.pre_trigger_names.end()) check_pretrigger_blocks(view, children, "trigger", set->second, out);
      }
    }
    if (technology) check_technology(view, *entry, out);
    if (pop_jobs && pop_set != rules.pre_trigger_names.end())
      check_pretrigger_blocks(view, children, "possible", pop_set->second, out);
    if (component_templates && index_ready) check_planet_killer(view, *entry, *index, out);
  }
  // These two walk the file's children themselves, so they are called once per file and their
  // findings follow those of the loop.
  if (index_ready) check_ship_designs(view, *index, out);
  check_effect_blocks(view, file.children, out);
}

}  // namespace qelvok::validation::per_game::stellaris
