#pragma once
// workspace/executeCommand: selects one of the fourteen commands by its id (byte for byte,
// case-sensitive), runs it to its end inside the request task and answers what it yields, with
// every JSON object's keys in ascending byte order. An unknown id is answered with -32602
// "unknown command: {id}" and runs nothing.
#include <memory>
#include <optional>
#include <string_view>

#include "jsonrpc/message.hpp"
#include "lsp/protocol/commands.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::commands {

enum class CommandId : std::uint8_t {
  GetFileTypes,
  ExportProfilingLog,
  CacheVanilla,
  ClearAllCaches,
  ReloadRulesConfig,
  Genlocall,
  FixAllWorkspace,
  FormatWorkspace,
  ReindexWorkspace,
  ValidateWorkspace,
  WriteDiagnosticsBaseline,
  GetGraphData,
  GetGraphEntityAtPosition,
  GetSetupReport,
};

// The command an id names; none for any other text (ids are 9 to 24 bytes long).
std::optional<CommandId> select_command(std::string_view id) noexcept;

}  // namespace qelvok::lsp::commands

namespace qelvok::lsp::server {

rt::Task<jsonrpc::RequestResult> execute_command(std::shared_ptr<ServerHandle> handle,
                                                 protocol::ExecuteCommandParams params);

}  // namespace qelvok::lsp::server
