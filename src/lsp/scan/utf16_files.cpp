#include "lsp/scan/utf16_files.hpp"

#include <mutex>
#include <utility>

#include <boost/json/object.hpp>

#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::scan {

std::string utf16_notice(std::string_view uri) {
  return "Qelvok: did not read " + paths::uri_to_path_string(uri) + ": " + std::string(support::kUtf16NotRead) + ".";
}

rt::Task<void> note_utf16_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris, bool whole_read) {
  ServerState& state = *handle->state;
  std::vector<std::string> untold;
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    if (whole_read) {
      const TextSet found(uris.begin(), uris.end());
      boost::unordered::erase_if(state.utf16_told, [&found](const std::string& uri) { return !found.contains(uri); });
    }
    for (auto& uri : uris) {
      state.unread_scripts.insert_or_assign(uri, UnreadReason::Utf16);
      if (state.utf16_told.insert(uri).second) untold.push_back(std::move(uri));
    }
  }
  for (const auto& uri : untold) {
    if (state.shutdown_requested()) co_return;
    const std::string message = utf16_notice(uri);
    for (const char* method : {"window/showMessage", "window/logMessage"}) {
      boost::json::object params;
      params["type"] = 2;
      params["message"] = message;
      auto send = handle->client.send_notification(method, boost::json::value(std::move(params)));
      co_await std::move(send);
    }
  }
}

void forget_utf16_file(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.unread_scripts_mutex);
  if (auto it = state.unread_scripts.find(uri); it != state.unread_scripts.end() && it->second == UnreadReason::Utf16) {
    state.unread_scripts.erase(it);
  }
  if (auto it = state.utf16_told.find(uri); it != state.utf16_told.end()) state.utf16_told.erase(it);
}

}  // namespace qelvok::lsp::scan
