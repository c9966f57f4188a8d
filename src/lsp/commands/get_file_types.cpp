// "getFileTypes": the rules types whose paths hold the file, in rule-set order; without rules or a
// match, the kinds its path suggests.
#include <shared_mutex>

#include <boost/json.hpp>

#include "index/path_match.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/core/state.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::commands {

namespace json = boost::json;

Result get_file_types(Handle handle, json::array args) {
  if (args.empty()) co_return json::value(json::array{});
  // An argument that is not a string is treated as an empty path, not answered as an error.
  const std::string file = args[0].is_string() ? std::string(args[0].get_string()) : std::string();
  auto& state = *handle->state;
  std::shared_ptr<const std::string> root;
  {
    std::shared_lock lock(state.settings_mutex);
    // Copying the shared pointer keeps the root text alive after the lock is released.
    root = state.settings.roots.root_key;
  }
  json::array kinds;
  {
    std::shared_lock lock(state.rules_mutex);
    if (state.rule_set) {
      const auto relative = paths::root_relative_text(file, root);
      for (const auto& type : state.rule_set->types) {
        if (index::path_match::matches_type_path(type, relative)) kinds.emplace_back(type.name);
      }
    }
  }
  if (!kinds.empty()) co_return json::value(std::move(kinds));
  const auto lower = support::unicode::to_lower(file);
  // These tests add up and do not exclude each other: "/mod/common/scripted_effects/A.txt" gives
  // "script", "scripted_effect" and "txt". They run on the lowercased path, so letter case does
  // not matter, and the result may stay empty.
  if (lower.find("/events/") != std::string::npos) kinds.emplace_back("event");
  if (lower.find("/common/") != std::string::npos) kinds.emplace_back("script");
  if (lower.find("/common/scripted_effects") != std::string::npos) kinds.emplace_back("scripted_effect");
  if (lower.find("/common/scripted_triggers") != std::string::npos) kinds.emplace_back("scripted_trigger");
  if (lower.ends_with(".txt")) kinds.emplace_back("txt");
  co_return json::value(std::move(kinds));
}

}  // namespace qelvok::lsp::commands
