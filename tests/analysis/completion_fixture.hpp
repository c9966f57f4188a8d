/*
 * Turns short texts into the inputs of the completion builders and runs the builders on them. A
 * rules text goes through a temporary directory and the real loader into a shared rule set, while
 * a Workspace collects index entries file by file. complete_script joins both with a parsed
 * script, finds the typed word at the marker and builds the items there. Rules loading, script
 * parsing and the validation inputs all take the one table from strings(), so a string means the
 * same in each of them. The rule set and the workspace must be filled before the build, which only
 * reads them.
 */
#pragma once
// Helpers of the completion builder tests: a rule set from a rules text, a small workspace (type
// instances, variables, event targets, known files, collected values) and a completion at the
// "$0" marker of a script, run as a request runs it (position units are characters).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/completion/context.hpp"
#include "analysis/completion/items.hpp"
#include "analysis/completion/request.hpp"
#include "game/game_id.hpp"
#include "game/scope_registry.hpp"
#include "info/workspace_info.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "../testsupport/annotated.hpp"

namespace qelvok::analysis::completion::test {

// Created at the first call and kept for the whole process. Because the function is inline, every
// translation unit that includes it gets the same table.
inline const string_table::StringTable& strings() {
  static const string_table::StringTable table = string_table::new_table();
  return table;
}

// The finished rule set of one rules text (written to a temporary rules directory and loaded).
inline std::shared_ptr<const rules::RuleSet> rules_from_text(std::string_view text) {
  // The process id separates test programs that run side by side, and the counter separates calls
  // within one program: process 41 uses names ending in "-41-0", then "-41-1".
  static std::atomic<int> serial{0};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qelvok-completion-rules-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(serial.fetch_add(1)));
  std::filesystem::create_directories(dir);
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before
    // load_rules reads the directory. Binary mode keeps the line breaks of the text as written.
    std::ofstream out(dir / "rules.qzt", std::ios::binary);
    out << text;
  }
  rules::LoadedRules loaded = rules::load_rules(dir, strings(), rules::kRulesScanBudget);
  std::filesystem::remove_all(dir);
  return std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
}

struct Workspace {
  info::WorkspaceInfo info = info::new_info();

  // Only the name of an instance is set; its other fields keep their defaults. A subtype is given
  // as part of the type name, such as "building.palace". Calls for different types may share the
  // default file.
  void instances(const std::string& type, const std::vector<std::string>& names,
                 const std::string& file = "common/x.txt") {
    index::type_index::TypeCollection collection;
    for (const std::string& name : names) {
      index::type_index::FoundInstance instance;
      instance.name = name;
      collection[type].push_back(std::move(instance));
    }
    info::type_index_mut(info).merge(file, std::move(collection));
  }
  void variable(const std::string& name) { info.variables[name] = 1; }
  void event_target(const std::string& name) { info.event_targets[name] = 1; }
  void known_file(const std::string& path) { index::type_index::add_path(info::type_index_mut(info).known_files, path); }
  // Complex-enum values (by enum name) or value-set values (by value-set name) of one file.
  void collected(const std::string& name, const std::vector<std::string>& values, bool value_set,
                 const std::string& file = "common/x.txt") {
    index::type_index::FileValues map;
    map[name] = values;
    auto& index = info::type_index_mut(info);
    // value_set chooses the index that receives the values: true for value sets, false for complex
    // enums. The map passed for the file holds just this one name.
    index::type_index::replace_file_values(value_set ? index.value_set_values : index.dynamic_values, file,
                                           std::move(map));
  }
};

inline std::vector<std::string> labels(const Items& items) {
  std::vector<std::string> out;
  for (const CompletionItem& item : items) out.push_back(item.label);
  return out;
}

// Returns the first item with the label, or null. The pointer refers into `items`, so the list
// must outlive it and stay unchanged.
inline const CompletionItem* find_label(const Items& items, std::string_view label) {
  for (const CompletionItem& item : items)
    if (item.label == label) return &item;
  return nullptr;
}

struct ScriptCompletion {
  request::ScriptBuild build;
  std::string typed;
};

// The build at the "$0" of a script of `path`, with the game's scopes from the rules.
inline ScriptCompletion complete_script(const std::shared_ptr<const rules::RuleSet>& rules, const Workspace& ws,
                                        std::string_view script, const std::string& path,
                                        const std::string& game = "stellaris",
                                        const request::LocCandidateLookup& loc = {},
                                        const ModifierNames* modifier_names = nullptr,
                                        const ModifierScopes* modifier_scopes = nullptr) {
  const testsupport::AnnotatedText at = testsupport::annotated(script);
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot be
  // used in a function with a result. A missing marker is reported with the script, and the run
  // goes on.
  EXPECT_TRUE(at.found) << script;
  const parser::ParsedFile tree = parser::parse_string(at.text, strings());
  validation::ValidationInputs inputs;
  // An aliasing pointer with an empty owner: it refers to the workspace's index without owning,
  // copying or deleting it. This holds because `ws` outlives `inputs`.
  inputs.type_index = std::shared_ptr<const index::type_index::TypeIndex>(
      std::shared_ptr<const index::type_index::TypeIndex>(), &ws.info.type_index.get());
  inputs.rules = rules;
  inputs.strings = strings();
  const game::GameId id = game::parse_game_id(game);
  inputs.game = static_cast<std::uint8_t>(id);
  // One registry serves both the validation inputs and the context, so scope ids from one side are
  // valid on the other.
  auto scopes = std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(rules->scopes, rules->links));
  inputs.scopes = scopes;
  CompletionContext context;
  context.rules = rules.get();
  context.info = &ws.info;
  context.scopes = scopes;
  context.game = game;
  context.modifier_names = modifier_names;
  context.modifier_scopes = modifier_scopes;
  context.relative_path = path;
  // The word is found with the same position and unit as the build below, and must be in the
  // context before build_script runs.
  const request::WordAtCursor word = request::word_at_cursor(at.text, at.line, at.character, "utf-32");
  context.typed = word.typed;
  ScriptCompletion out;
  out.typed = word.typed;
  out.build = request::build_script(tree, inputs, at.text, at.line, at.character, "utf-32", context, loc);
  return out;
}

}  // namespace qelvok::analysis::completion::test
