#pragma once
// Starting a benchmark's server on a generated mod, as an editor does: initialize with the mod
// as the one workspace folder and the given initialization options, then take the scan's
// notifications as they come until "Workspace validation complete" is logged (taking them keeps
// the client's queue short for the requests the benchmark times). `capabilities` are the client's,
// beside the workspace folders every benchmark announces.
#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "server_process.hpp"

namespace qelvok::bench {

inline void initialize_and_wait_for_scan(testsupport::ServerProcess& server, const std::string& folder_uri,
                                         boost::json::object initialization_options,
                                         std::chrono::milliseconds timeout,
                                         boost::json::object capabilities = {}) {
  namespace json = boost::json;
  capabilities["workspace"] = json::object{{"workspaceFolders", true}};
  server.initialize_with_params(
      json::object{{"processId", nullptr},
                   {"rootUri", nullptr},
                   {"workspaceFolders", json::array{json::object{{"uri", folder_uri}, {"name", "mod"}}}},
                   {"initializationOptions", std::move(initialization_options)},
                   {"capabilities", std::move(capabilities)}},
      true, timeout);
  for (;;) {
    auto m = server.wait_for([](const testsupport::Message& message) { return !message.is_response(); }, timeout);
    if (!m) return;
    if (m->method() == "window/logMessage" &&
        std::string_view(m->params()->at("message").as_string()).starts_with("Workspace validation complete")) {
      return;
    }
  }
}

}  // namespace qelvok::bench
