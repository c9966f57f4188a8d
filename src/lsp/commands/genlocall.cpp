// "genlocall": for every configured language, a localisation file text declaring every key the
// rules require and no localisation file defines, with a suggested file name.
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include "analysis/code_action/loc_stubs.hpp"
#include "localization/index.hpp"
#include "localization/language.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/document_validation.hpp"

namespace qelvok::lsp::commands {

namespace json = boost::json;

namespace {

// The stubs, computed directly in the request task (synchronous, no hand-off).
json::array missing_loc_stubs(ServerState& state) {
  // The names are copied out as text so that the settings lock is released before the snapshot is
  // taken and the other locks are acquired.
  std::vector<std::string> languages;
  {
    std::shared_lock lock(state.settings_mutex);
    if (state.settings.localisation_languages) {
      for (const auto language : *state.settings.localisation_languages) {
        languages.emplace_back(localization::language_name(language));
      }
    }
  }
  // An unset language list and an empty one both end up here.
  if (languages.empty()) languages.emplace_back("english");
  const auto snapshot = validate::validation_snapshot(state);
  std::vector<std::string> keys;
  {
    // The locks nest as rules, workspace info, localisation index. All three stay held through
    // missing_loc_keys, because it reads the rule set, the type index and the localisation index
    // in place.
    std::shared_lock rules_lock(state.rules_mutex);
    if (!state.rule_set) return {};
    std::shared_lock info_lock(state.workspace_info_mutex);
    std::shared_lock loc_lock(state.localisation_index_mutex);
    const auto& loc = state.localisation_index;
    // Without an index, or with one that holds no keys, there is nothing to compare against, so no
    // stubs are produced.
    if (!loc || loc->all_keys.empty()) return {};
    keys = analysis::code_action::missing_loc_keys(
        *state.rule_set, state.workspace_info.type_index.get(), [&](std::string_view lower) {
          // A key counts as defined if either the index or the validation snapshot has it; a null
          // snapshot simply adds nothing.
          return loc->has_key(lower) || (snapshot && snapshot->contains(lower));
        });
  }
  json::array out;
  for (const auto& stub : analysis::code_action::loc_stubs(languages, keys)) {
    out.push_back(json::object{{"content", stub.content},
                               {"filename_suggestion", stub.filename_suggestion},
                               {"language", stub.language}});
  }
  return out;
}

}  // namespace

Result genlocall(Handle handle, Token token) {
  auto progress = co_await command_progress::begin(*handle, std::move(token), "Qelvok: Generate missing loc", false);
  // The helper's early returns only yield an empty array, so the progress is still ended for them.
  auto stubs = missing_loc_stubs(*handle->state);
  co_await command_progress::end(std::move(progress), std::nullopt);
  co_return json::value(std::move(stubs));
}

}  // namespace qelvok::lsp::commands
