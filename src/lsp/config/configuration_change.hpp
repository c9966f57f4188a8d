#pragma once
// workspace/didChangeConfiguration: re-reads the settings that may change while the server runs,
// stores what changed, and brings the server up to date (diagnostics baseline, rules, authorised
// roots, configuration generation, workspace revalidation). A notification that changes nothing
// relevant ends with a debug line. The keys "locale", "language", "inlayHintsLocTitles",
// "inlayHintsScopes", "cacheDir", "vanillaCache", "vanilla" and "parentMods" are read only by
// initialize.
#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lsp/config/settings.hpp"
#include "lsp/scan/workspace.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::config {

// The notification body as the method table routes it: `params` is the
// DidChangeConfigurationParams, whose "settings" member is the editor's settings object.
rt::Task<void> did_change_configuration(std::shared_ptr<ServerHandle> handle, boost::json::value params);

// Applies one settings object. Never fails.
rt::Task<void> apply_configuration_change(std::shared_ptr<ServerHandle> handle, boost::json::value settings);

// Whether the read setting leaves the restriction in force as it is: "unchanged" equals
// anything, "no restriction" only an absent list, a list only the same languages in the same
// order.
bool compare_languages(const LanguagesSetting& setting, const std::optional<std::vector<Language>>& current);

// The text shown after a rules reload and its revalidation, in the UI language.
std::string rules_reload_message(bool loaded, scan::ScanOutcome outcome,
                                 const std::filesystem::path& rules_dir);

}  // namespace qelvok::lsp::config
