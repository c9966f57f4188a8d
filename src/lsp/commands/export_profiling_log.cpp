// "exportProfilingLog": the in-memory profiling log as one text.
#include <boost/json.hpp>

#include "lsp/commands/commands.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::lsp::commands {

Result export_profiling_log(Handle) {
  co_return boost::json::value(boost::json::string(profiling::take_log_snapshot()));
}

}  // namespace qelvok::lsp::commands
