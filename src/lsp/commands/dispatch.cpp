/*
 * Turns the id text of a command request into a CommandId and then into the one task that carries
 * it out. execute_command is the way in: it looks the id up with select_command, unpacks the
 * arguments and the progress token, lets run pick the command's task and awaits it. A JSON value
 * that comes back has its keys sorted before it is answered, while an error passes through as it
 * is. The request_failed helpers build the -32803 errors that commands in this namespace answer
 * with.
 */
#include "lsp/commands/dispatch.hpp"

#include <array>
#include <utility>

#include <boost/json.hpp>

#include "lsp/commands/commands.hpp"
#include "lsp/protocol/sorted_json.hpp"

namespace qelvok::lsp::commands {

namespace {

struct Entry {
  std::string_view id;
  CommandId command;
};

// Grouped by length; within a length in the order they are compared.
constexpr std::array<Entry, 14> kTable{{
    {"genlocall", CommandId::Genlocall},
    {"getFileTypes", CommandId::GetFileTypes},
    {"cacheVanilla", CommandId::CacheVanilla},
    {"getGraphData", CommandId::GetGraphData},
    {"clearAllCaches", CommandId::ClearAllCaches},
    {"getSetupReport", CommandId::GetSetupReport},
    {"fixAllWorkspace", CommandId::FixAllWorkspace},
    {"formatWorkspace", CommandId::FormatWorkspace},
    {"reindexWorkspace", CommandId::ReindexWorkspace},
    {"reloadrulesconfig", CommandId::ReloadRulesConfig},
    {"validateWorkspace", CommandId::ValidateWorkspace},
    {"exportProfilingLog", CommandId::ExportProfilingLog},
    {"writeDiagnosticsBaseline", CommandId::WriteDiagnosticsBaseline},
    {"getGraphEntityAtPosition", CommandId::GetGraphEntityAtPosition},
}};

}  // namespace

std::optional<CommandId> select_command(std::string_view id) noexcept {
  // The bounds are the lengths of the shortest and longest ids in kTable: "genlocall" has 9 bytes,
  // "getGraphEntityAtPosition" has 24. A new id outside this range needs the bounds widened too,
  // or the loop never sees it.
  if (id.size() < 9 || id.size() > 24) return std::nullopt;
  for (const auto& entry : kTable) {
    if (entry.id.size() == id.size() && entry.id == id) return entry.command;
  }
  return std::nullopt;
}

jsonrpc::ResponseError request_failed(std::string message) {
  return jsonrpc::make_error(-32803, std::move(message));
}

// Rethrowing is the way to get at the exception behind the pointer. A null pointer skips the throw
// and, like an exception not derived from std::exception, ends at the generic "task failed".
jsonrpc::ResponseError request_failed_from_error(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return request_failed(e.what());
  } catch (...) {
  }
  return request_failed("task failed");
}

}  // namespace qelvok::lsp::commands

namespace qelvok::lsp::server {

namespace {

using commands::CommandId;

// This is a plain function, not a coroutine: it hands back the chosen command's own task.
// Arguments or a token that a command does not take are dropped when it returns.
rt::Task<jsonrpc::RequestResult> run(CommandId command, std::shared_ptr<ServerHandle> handle,
                                     boost::json::array args, commands::Token token) {
  switch (command) {
    case CommandId::GetFileTypes: return commands::get_file_types(std::move(handle), std::move(args));
    case CommandId::ExportProfilingLog: return commands::export_profiling_log(std::move(handle));
    case CommandId::CacheVanilla: return commands::cache_vanilla(std::move(handle), std::move(token));
    case CommandId::ClearAllCaches: return commands::clear_all_caches(std::move(handle), std::move(token));
    case CommandId::ReloadRulesConfig: return commands::reload_rules_config(std::move(handle), std::move(token));
    case CommandId::Genlocall: return commands::genlocall(std::move(handle), std::move(token));
    case CommandId::FixAllWorkspace: return commands::fix_all_workspace(std::move(handle));
    case CommandId::FormatWorkspace: return commands::format_workspace(std::move(handle), std::move(token));
    case CommandId::ReindexWorkspace: return commands::reindex_workspace(std::move(handle), std::move(token));
    case CommandId::ValidateWorkspace: return commands::validate_workspace(std::move(handle), std::move(token));
    case CommandId::WriteDiagnosticsBaseline:
      return commands::write_diagnostics_baseline(std::move(handle), std::move(args), std::move(token));
    case CommandId::GetGraphData: return commands::get_graph_data(std::move(handle), std::move(args));
    case CommandId::GetGraphEntityAtPosition:
      return commands::get_graph_entity_at_position(std::move(handle), std::move(args));
    case CommandId::GetSetupReport: return commands::get_setup_report(std::move(handle));
  }
  // Reached only by a value that is none of the enumerators; it gives the function a return on
  // every path.
  return commands::get_setup_report(std::move(handle));
}

}  // namespace

rt::Task<jsonrpc::RequestResult> execute_command(std::shared_ptr<ServerHandle> handle,
                                                 protocol::ExecuteCommandParams params) {
  const auto command = commands::select_command(params.command);
  if (!command) co_return jsonrpc::invalid_params("unknown command: " + params.command);
  // Absent arguments become an empty array, so commands need to test only for emptiness.
  auto args = params.arguments ? std::move(*params.arguments) : boost::json::array{};
  auto body = run(*command, std::move(handle), std::move(args), std::move(params.work_done_token));
  auto result = co_await std::move(body);
  // An error result makes get_if return null and is left untouched.
  if (auto* value = std::get_if<boost::json::value>(&result)) *value = protocol::sorted_json(std::move(*value));
  co_return result;
}

}  // namespace qelvok::lsp::server
