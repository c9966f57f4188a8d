#pragma once
// The state a Service shares with its client handles (not part of the public interface).
#include "jsonrpc/frame_writer.hpp"
#include "jsonrpc/message.hpp"
#include "jsonrpc/service.hpp"
#include "runtime/runtime.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <mutex>

namespace qelvok::jsonrpc::detail {

inline constexpr std::string_view kLogTarget = "qelvok_jsonrpc";

struct Connection {
  explicit Connection(std::chrono::milliseconds timeout) : client_request_timeout(timeout) {}

  const std::chrono::milliseconds client_request_timeout;
  std::atomic<ProtocolState> state{ProtocolState::Uninitialized};

  std::mutex mutex;
  // Set while serving; null before and after.
  std::shared_ptr<FrameWriter> writer;
  // False once the input has ended: no answer can arrive any more.
  bool reading = false;
  std::int64_t next_request_id = 0;
  boost::unordered_flat_map<std::int64_t, rt::OneShotSender<RequestResult>> pending;

  // The writer, when messages to the editor may be sent now: once initialize has been answered
  // (until exit). While the initialize request is being handled, the editor already accepts
  // window/logMessage, window/showMessage and telemetry/event, so those notifications pass too.
  std::shared_ptr<FrameWriter> sending_writer(std::string_view notification_method = {}) {
    ProtocolState s = state.load(std::memory_order_acquire);
    const bool open = s == ProtocolState::Initialized || s == ProtocolState::ShutDown ||
                      (s == ProtocolState::Initializing &&
                       (notification_method == "window/logMessage" || notification_method == "window/showMessage" ||
                        notification_method == "telemetry/event"));
    if (!open) return nullptr;
    std::lock_guard lock(mutex);
    return writer;
  }

  // Hands an answer of the editor to the request waiting for it; false when none waits.
  bool deliver(const RequestId& id, RequestResult result);

  // The input has ended: every waiting request fails now, later ones at once.
  void stop_reading();
};

}  // namespace qelvok::jsonrpc::detail
