#pragma once
// A workspace scan that waits its turn: while another scan holds the workspace it is tried
// again every 500 ms until a deadline.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::scan {

enum class RetryOutcome : std::uint8_t {
  Ran = 0,
  StillBusy = 1,  // another scan was still running at the deadline
  NotRun = 2,     // shutdown was requested, or the cancellation flag was set
};

inline constexpr std::chrono::milliseconds kScanRetryInterval{500};

rt::Task<RetryOutcome> validate_workspace_with_retry(std::shared_ptr<ServerHandle> handle,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::shared_ptr<std::atomic<bool>> cancelled);

}  // namespace qelvok::lsp::scan
