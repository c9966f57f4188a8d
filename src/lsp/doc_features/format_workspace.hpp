#pragma once
// The "formatWorkspace" command: every game script of the workspace folder formatted with the
// configured formatter settings and handed to the editor as one workspace edit through
// workspace/applyEdit; prose and the text files of a root without script folders are left out
// and counted as skipped, and so is a file whose formatted text would pass the size limit of the
// workspace scan (named in the log). Reports work-done progress under the request's token (or,
// when the editor gave none but supports work-done progress, under one the server creates) and
// never writes a file itself. Its final message is both the progress end message and the command's
// result. A cancel of the token before the edit is sent ends it with "Cancelled; no files were
// changed."; one while the editor's answer to the edit is awaited ends it with no message (the
// request is answered as cancelled) and the progress with a message that says the editor may have
// applied the edit. A cancelled request ($/cancelRequest) ends it at any step by aborting it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "file_manager/scan_settings.hpp"
#include "lsp/core/command_progress.hpp"
#include "lsp/protocol/progress.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::format {

// The command's body; answers the final message, or nothing when the command was cancelled while
// the editor's answer to its edit was awaited.
rt::Task<std::optional<std::string>> format_workspace(std::shared_ptr<ServerHandle> handle,
                                                      std::optional<protocol::ProgressToken> token);

// What discovery found: cancelled, an error text, or the script files.
struct DiscoveryCancelled {};
struct DiscoveryFailed {
  std::string error;
};
struct FormatTargets {
  std::vector<file_manager::ScriptFile> files;
  // The ".txt" files of a root without script folders, left out: notes, not game scripts.
  std::uint64_t not_scripts = 0;
  // The largest script file the discovery lists (0: no limit): a file formatted past it would be
  // left out of the next scan.
  std::uint64_t max_bytes = 0;
};
using DiscoveryOutcome = std::variant<DiscoveryCancelled, DiscoveryFailed, FormatTargets>;

// The root's game scripts: the files of its script folders as the workspace scan finds them (a
// root walked whole only for a text file directly in it keeps its script folders; the ".txt"
// files of a root that has none are counted and left out), with the ignore settings appended to
// the discovery's own skip lists. Blocking work.
DiscoveryOutcome discover_format_targets(const std::filesystem::path& root,
                                         const std::vector<std::string>& ignore_file_patterns,
                                         const std::vector<std::string>& ignore_directories,
                                         const command_progress::CancelFlag& cancel,
                                         const rules::RuleSet* rules);

}  // namespace qelvok::lsp::format
