/*
 * Plans the edits in several passes over the same list. The first passes find which existing
 * targets are blank, which plan creates the new file of each language, and which plans depend on
 * another plan's file. Independent plans then become actions, and dependent plans are merged into
 * the action of the plan they wait for. A plan goes in whole or not at all: one failing target
 * discards all its operations.
 */
#include "analysis/code_action/create_key_plan.hpp"

#include <algorithm>
#include <set>

#include "analysis/code_action/loc_key_text.hpp"
#include "localization/yaml_parser.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::code_action {

namespace {

using Pair = std::pair<std::string, std::string>;  // (language, URI)
using Kind = LocKeyTarget::Kind;

KeyTextEdit insert_at(const TextInsertion& at) {
  // Start and end are equal, so the edit replaces nothing.
  return KeyTextEdit{at.line, at.character, at.line, at.character, at.text};
}

std::optional<KeyOperation> file_key_edit(const LocKeyTarget& target, const std::string& language, bool header,
                                          const std::string& entry, const std::string& key,
                                          const std::string& encoding, const SnapshotLookup& snapshot) {
  const auto found = snapshot(target.uri);
  if (!found || found->text == nullptr) return std::nullopt;
  const std::string& text = *found->text;
  KeyOperation op{false, target.uri, found->version, {}};
  // A blank file has no last line worth keeping. With `header` set, the edit replaces all its
  // whitespace with the header text, which is built with the key, so no separate entry is added.
  // Otherwise the header is already planned, and only the entry goes in at the end of the old
  // text.
  if (target.kind == Kind::ExistingFile && is_blank_text(text)) {
    const auto end = blank_text_end(text, encoding);
    if (header) {
      op.edits.push_back(KeyTextEdit{0, 0, end.line, end.character, loc_file_header(language, key)});
    } else {
      op.edits.push_back(KeyTextEdit{end.line, end.character, end.line, end.character, entry + "\n"});
    }
    return op;
  }
  std::uint32_t line = 0;
  if (target.kind == Kind::ExistingFile) {
    std::uint32_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) lines += text[i] == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    line = lines == 0 ? 0 : lines - 1;
  } else {
    auto parsed = localization::yaml_parser::parse(text, target.uri);
    const auto* file = std::get_if<localization::LocalisationFile>(&parsed);
    if (file == nullptr) return std::nullopt;
    // The anchor is searched for in the current text, and the first key equal to it ignoring ASCII
    // case is used. If the anchor is gone, the plan is given up.
    const auto entry_it = std::find_if(file->entries.begin(), file->entries.end(), [&](const auto& e) {
      return support::ascii_iequals(e.key, target.anchor);
    });
    if (entry_it == file->entries.end()) return std::nullopt;
    const auto at = entry_it->key_position.line;
    // Turns the parser's 1-based line into a 0-based one, so 12 becomes 11; 0 stays 0 instead of
    // wrapping round.
    line = at == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(at - 1, 0xFFFFFFFFu));
  }
  op.edits.push_back(insert_at(insertion_after_line(text, line, entry, encoding)));
  return op;
}

std::optional<std::vector<KeyOperation>> key_operations(const KeyPlan& plan, std::size_t index,
                                                        const std::vector<std::pair<std::string, std::size_t>>& creators,
                                                        std::set<Pair>& header_set, const std::set<Pair>& blank,
                                                        const std::string& encoding, const SnapshotLookup& snapshot) {
  const std::string entry = loc_entry(plan.key);
  std::vector<KeyOperation> ops;
  // Headers claimed by this plan are held here until all its targets have succeeded. Writing them
  // to header_set at once would let a failed plan suppress a header that nobody writes.
  std::set<Pair> local;
  for (const auto& [language, target] : plan.targets) {
    if (target.kind == Kind::NewFile) {
      const auto creator = std::find_if(creators.begin(), creators.end(), [&language = language](const auto& c) { return c.first == language; });
      if (creator != creators.end() && creator->second == index) {
        // The create operation must precede the edit, which needs the file to exist.
        ops.push_back(KeyOperation{true, target.uri, std::nullopt, {}});
        ops.push_back(KeyOperation{false, target.uri, std::nullopt, {KeyTextEdit{0, 0, 0, 0, loc_file_header(language, plan.key)}}});
      } else {
        // Another plan creates this file and writes its header. This insertion is also at 0, 0, so
        // it must come after the header in the merged edit list.
        ops.push_back(KeyOperation{false, target.uri, std::nullopt, {KeyTextEdit{0, 0, 0, 0, entry + "\n"}}});
      }
      continue;
    }
    const Pair pair{language, target.uri};
    const bool header = target.kind == Kind::ExistingFile && blank.contains(pair) && !header_set.contains(pair) &&
                        !local.contains(pair);
    auto op = file_key_edit(target, language, header, entry, plan.key, encoding, snapshot);
    if (!op) return std::nullopt;
    if (header) local.insert(pair);
    ops.push_back(std::move(*op));
  }
  header_set.insert(local.begin(), local.end());
  return ops;
}

void merge_operations(std::vector<KeyOperation>& into, std::vector<KeyOperation> more) {
  for (auto& op : more) {
    if (!op.create) {
      // Edits to one URI are collected in a single operation, appended in order so that a header
      // stays ahead of later entries. Create operations are not merged.
      auto same = std::find_if(into.begin(), into.end(), [&](const KeyOperation& o) { return !o.create && o.uri == op.uri; });
      if (same != into.end()) {
        same->edits.insert(same->edits.end(), std::make_move_iterator(op.edits.begin()),
                           std::make_move_iterator(op.edits.end()));
        continue;
      }
    }
    into.push_back(std::move(op));
  }
}

}  // namespace

std::vector<KeyAction> create_key_actions(const std::vector<KeyPlan>& plans, const SnapshotLookup& snapshot,
                                          const std::string& encoding) {
  std::set<Pair> blank;
  std::vector<std::pair<std::string, std::size_t>> creators;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    for (const auto& [language, target] : plans[i].targets) {
      if (target.kind == Kind::ExistingFile) {
        const auto found = snapshot(target.uri);
        if (found && found->text != nullptr && is_blank_text(*found->text)) blank.insert({language, target.uri});
      } else if (target.kind == Kind::NewFile) {
        const bool known = std::any_of(creators.begin(), creators.end(), [&language = language](const auto& c) { return c.first == language; });
        // The first plan that needs a new file for a language becomes its creator. Creators are
        // matched by language alone, not by URI.
        if (!known) creators.emplace_back(language, i);
      }
    }
  }
  auto creator_of = [&](const std::string& language) -> std::optional<std::size_t> {
    for (const auto& c : creators) {
      if (c.first == language) return c.second;
    }
    return std::nullopt;
  };
  std::vector<std::optional<std::size_t>> depends(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    for (const auto& [language, target] : plans[i].targets) {
      if (target.kind != Kind::NewFile) continue;
      const auto creator = creator_of(language);
      if (creator && *creator != i) {
        // If plans 0 and 1 both need a new file for one language, plan 0 is the creator and
        // depends[1] becomes 0. Only the first such dependency is recorded.
        depends[i] = *creator;
        break;
      }
    }
  }
  std::vector<KeyAction> actions;
  std::vector<std::set<Pair>> header_sets;
  std::vector<std::optional<std::size_t>> action_of(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (depends[i]) continue;
    // Each action starts with its own set of headers because the editor may apply one action
    // without the others.
    std::set<Pair> headers;
    auto ops = key_operations(plans[i], i, creators, headers, blank, encoding, snapshot);
    if (!ops) continue;
    // Skipped plans make action numbers differ from plan numbers: if plan 0 fails, plan 1 can be
    // action 0.
    action_of[i] = actions.size();
    actions.push_back(KeyAction{plans[i].title, {plans[i].diagnostic}, std::move(*ops)});
    header_sets.push_back(std::move(headers));
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!depends[i] || !action_of[*depends[i]]) continue;
    const auto a = *action_of[*depends[i]];
    // Passing the header set of the action being extended means that a blank file it already heads
    // receives only the new entry.
    auto ops = key_operations(plans[i], i, creators, header_sets[a], blank, encoding, snapshot);
    if (!ops) continue;
    merge_operations(actions[a].operations, std::move(*ops));
    actions[a].diagnostics.push_back(plans[i].diagnostic);
  }
  return actions;
}

}  // namespace qelvok::analysis::code_action
