#include "lsp/rename/uncertain_blocks.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "info/workspace_info.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

std::optional<std::size_t> uncertain_block_name(std::string_view text, const info::UncertainBlock& block,
                                                const std::vector<std::string>& names,
                                                std::span<const arename::AffixedNames> affixed) {
  if (block.begin > block.end || block.end > text.size()) {
    if (names.empty()) return std::nullopt;
    return 0;
  }
  const std::string_view held = text.substr(block.begin, block.end - block.begin);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    if (arename::holds_whole_word(held, names[i])) return i;
    if (i < affixed.size() && !affixed[i].empty() && arename::holds_probe(held, {}, affixed[i])) return i;
  }
  return std::nullopt;
}

arename::RenameError uncertain_block_error(std::string_view key, std::string_view uri, std::string_view name) {
  return arename::cancelled_error("the rules give the statements of '" + std::string(key) + "' in " + std::string(uri) +
                                  " more name templates than their combinations are read for; its uses of '" +
                                  std::string(name) + "' there are uncertain.");
}

rt::Task<std::optional<arename::RenameError>> uncertain_blocks_refusal(ServerHandle& handle,
                                                                       std::vector<std::string> names,
                                                                       std::vector<std::string> shown) {
  if (names.empty()) co_return std::nullopt;
  ServerState& state = *handle.state;
  std::vector<std::pair<std::string, std::vector<info::UncertainBlock>>> held;
  {
    std::shared_lock lock(state.workspace_info_mutex);
    for (const auto& [file, guarded] : state.workspace_info.key_guards)
      if (!guarded.guards.uncertain.empty()) held.emplace_back(std::string(file.view()), guarded.guards.uncertain);
  }
  if (held.empty()) co_return std::nullopt;
  // The words the rules' name templates make of each name.
  std::vector<std::pair<std::string, std::string>> affixes;
  {
    std::shared_ptr<const rules::RuleSet> rules;
    {
      std::shared_lock lock(state.rules_mutex);
      rules = state.rule_set;
    }
    if (rules) {
      std::shared_ptr<const info::DerivedIndex> derived;
      {
        std::shared_lock lock(state.workspace_info_mutex);
        derived = info::derived_index(state.workspace_info, *rules);
      }
      for (const info::NameTemplate& tmpl : derived->name_templates) affixes.emplace_back(tmpl.prefix, tmpl.suffix);
    }
  }
  std::vector<arename::AffixedNames> affixed;
  affixed.reserve(names.size());
  for (const std::string& name : names) affixed.emplace_back(support::TextSet{name}, affixes);
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> uris;
  for (const auto& [uri, blocks] : held) uris.push_back(uri);
  auto reading = navigation::read_text_snapshots(handle, std::move(uris));
  auto read = co_await std::move(reading);
  const navigation::NavigationSnapshot* snapshot = std::get_if<navigation::NavigationSnapshot>(&read);
  for (const auto& [uri, blocks] : held) {
    // A text that could not be read leaves the block too short: it counts as holding the name.
    std::string_view text;
    if (snapshot != nullptr)
      if (const auto found = snapshot->find(uri); found != snapshot->end() && found->second.text) text = *found->second.text;
    for (const info::UncertainBlock& block : blocks) {
      const auto name = uncertain_block_name(text, block, names, affixed);
      if (!name) continue;
      co_return uncertain_block_error(block.key, uri, *name < shown.size() ? shown[*name] : names[*name]);
    }
  }
  co_return std::nullopt;
}

}  // namespace qelvok::lsp::rename
