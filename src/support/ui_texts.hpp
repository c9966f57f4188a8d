#pragma once
// The texts the server shows outside diagnostics (progress titles, command results, status
// lines, code-action titles, hover captions), in the current UI language with English as the
// fallback. "{}" marks a placeholder, filled left to right by `fill_placeholders`.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::support::i18n {

enum class UiTextKey : std::uint8_t {
  ProgressDiscover = 0,             // "progress.discover"
  ProgressParse = 1,                // "progress.parse"
  ProgressVanilla = 2,              // "progress.vanilla"
  ProgressLocalisation = 3,         // "progress.localisation"
  ProgressValidate = 4,             // "progress.validate"
  ProgressPublish = 5,              // "progress.publish"
  ProgressCancelled = 6,            // "progress.cancelled"
  CommandRulesReloaded = 7,         // "command.rulesReloaded"
  CommandNoRulesLoaded = 8,         // "command.noRulesLoaded"
  CommandNoRulesDirectory = 9,      // "command.noRulesDirectory"
  CommandCachesCleared = 10,        // "command.cachesCleared"
  CommandCachesClearedWithErrors = 11,  // "command.cachesClearedWithErrors"
  CommandWorkspaceReindexed = 12,   // "command.workspaceReindexed"
  CommandReindexInProgress = 13,    // "command.reindexInProgress"
  CommandReindexCancelled = 14,     // "command.reindexCancelled"
  CommandValidateWorkspace = 15,    // "command.validateWorkspace" (always English)
  StatusRevalidated = 16,           // "status.revalidated"
  StatusRevalidationCancelled = 17,  // "status.revalidationCancelled"
  StatusRevalidationQueued = 18,    // "status.revalidationQueued"
  StatusRevalidationPending = 19,   // "status.revalidationPending"
  StatusReindexed = 20,             // "status.reindexed"
  StatusReindexPending = 21,        // "status.reindexPending"
  StatusReindexCancelledRebuilding = 22,  // "status.reindexCancelledRebuilding"
  ActionFixAll = 23,                // "action.fixAll"
  ActionIgnoreCode = 24,            // "action.ignoreCode"
  ActionCreateLocKey = 25,          // "action.createLocKey"
  ActionRemoveEmptyIf = 26,         // "action.removeEmptyIf"
  ActionRemoveEmptyLimit = 27,      // "action.removeEmptyLimit"
  ActionRemoveRedundant = 28,       // "action.removeRedundant"
  ActionRemoveRedundantDefault = 29,  // "action.removeRedundantDefault"
  ActionRemoveUnnecessaryQuotes = 30,  // "action.removeUnnecessaryQuotes"
  ActionRenameToSetName = 31,       // "action.renameToSetName"
  ActionDidYouMean = 32,            // "action.didYouMean"
  HoverScope = 33,                  // "hover.scope"
  HoverResolvesTo = 34,             // "hover.resolvesTo"
  HoverRequiredScopes = 35,         // "hover.requiredScopes"
  HoverLocalisation = 36,           // "hover.localisation"
  HoverDescription = 37,            // "hover.description"
  CommandVanillaNoRules = 38,       // "command.vanillaNoRules"
};

inline constexpr std::size_t kUiTextKeyCount = 39;

// The key's name ("progress.discover", ...), the text searched in the translated tables.
std::string_view ui_text_name(UiTextKey key) noexcept;
// The key's English text.
std::string_view ui_text_english(UiTextKey key) noexcept;

// The key's text in the current UI locale; English when the locale has no translation for it.
// A static text: copy it to keep it.
std::string_view ui_text(UiTextKey key) noexcept;

// The template with each "{}" replaced by the next argument, left to right. A "{}" with no
// argument left stays "{}"; extra arguments are ignored; a '{' not directly followed by '}' is
// copied. Numbers are formatted by the caller.
std::string fill_placeholders(std::string_view templ, std::span<const std::string_view> arguments);
std::string fill_placeholders(std::string_view templ, std::initializer_list<std::string_view> arguments);

}  // namespace qelvok::support::i18n
