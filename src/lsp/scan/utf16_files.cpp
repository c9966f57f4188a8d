#include "lsp/scan/utf16_files.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "support/text_decode.hpp"

namespace qelvok::lsp::scan {

namespace {

// How many UTF-16 files one report names in a pop-up of their own.
constexpr std::size_t kUtf16FilesShown = 3;

}  // namespace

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
  // Every file goes to the log; the editor's pop-ups name the first few files of a report and
  // count the rest in one more, so a mod of many UTF-16 files does not bury the modder in them.
  const auto send = [&handle](const char* method, std::string message) {
    boost::json::object params;
    params["type"] = 2;
    params["message"] = std::move(message);
    return handle->client.send_notification(method, boost::json::value(std::move(params)));
  };
  for (std::size_t i = 0; i < untold.size(); ++i) {
    if (state.shutdown_requested()) co_return;
    const std::string message = utf16_notice(untold[i]);
    if (i < kUtf16FilesShown) {
      auto shown = send("window/showMessage", message);
      co_await std::move(shown);
    }
    auto logged = send("window/logMessage", message);
    co_await std::move(logged);
  }
  if (untold.size() > kUtf16FilesShown && !state.shutdown_requested()) {
    auto rest = send("window/showMessage", "Qelvok: did not read " + std::to_string(untold.size() - kUtf16FilesShown) +
                                               " more files saved as UTF-16 text (listed in the log); save them as UTF-8.");
    co_await std::move(rest);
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
