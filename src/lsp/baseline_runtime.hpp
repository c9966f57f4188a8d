#pragma once
// The diagnostics baseline in force: reloaded when the "diagnosticsBaseline" setting names one,
// and the "diagnosticsBaselineStatus" notification that tells the editor how many diagnostics it
// currently hides ({"suppressed": N}).
//
// Stand-in: no baseline file is resolved, read or installed yet and no problem is reported;
// every reload reports that nothing changed. The status sender is complete; the validation
// pipeline calls it when its suppressed total changes.

#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "jsonrpc/client.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::baseline_runtime {

// Resolves the baseline named by `setting` (the empty text included), loads and installs it;
// false when it is the baseline already in force, true when a different one was installed.
rt::Task<bool> reload(std::shared_ptr<ServerHandle> handle, std::string setting);

// Sends "diagnosticsBaselineStatus" with `params` and waits until it is written. Before the
// initialize answer the framework drops it; a failed send is logged by the framework. Never
// fails.
rt::Task<void> notify_baseline_status(jsonrpc::Client client, boost::json::value params);

}  // namespace qelvok::lsp::baseline_runtime
