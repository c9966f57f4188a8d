// "getSetupReport": the setup report, built in place on this worker.
#include "lsp/commands/commands.hpp"
#include "lsp/config/setup_report.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::commands {

Result get_setup_report(Handle handle) {
  auto report = rt::block_in_place([handle]() { return setup_report::build(*handle); });
  co_return co_await std::move(report);
}

}  // namespace qelvok::lsp::commands
