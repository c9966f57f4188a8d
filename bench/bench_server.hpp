#pragma once
// Starting a benchmark's server on a generated mod, as an editor does: initialize with the mod
// as the one workspace folder and the given initialization options, then take the scan's
// notifications as they come until "Workspace validation complete" is logged (taking them keeps
// the client's queue short for the requests the benchmark times). `capabilities` are the client's,
// beside the workspace folders every benchmark announces. Returns the initialize answer, or none
// when it did not come or the scan did not complete within `timeout`. The CPU time a server has
// used, to set figures taken on a loaded machine beside each other.
#include <boost/json.hpp>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "server_process.hpp"

namespace qelvok::bench {

inline std::optional<testsupport::Message> initialize_and_wait_for_scan(
    testsupport::ServerProcess& server, const std::string& folder_uri, boost::json::object initialization_options,
    std::chrono::milliseconds timeout, boost::json::object capabilities = {}) {
  namespace json = boost::json;
  capabilities["workspace"] = json::object{{"workspaceFolders", true}};
  auto answer = server.initialize_with_params(
      json::object{{"processId", nullptr},
                   {"rootUri", nullptr},
                   {"workspaceFolders", json::array{json::object{{"uri", folder_uri}, {"name", "mod"}}}},
                   {"initializationOptions", std::move(initialization_options)},
                   {"capabilities", std::move(capabilities)}},
      true, timeout);
  if (!answer) return std::nullopt;
  for (;;) {
    auto m = server.wait_for([](const testsupport::Message& message) { return !message.is_response(); }, timeout);
    if (!m) return std::nullopt;
    if (m->method() == "window/logMessage" &&
        std::string_view(m->params()->at("message").as_string()).starts_with("Workspace validation complete")) {
      return answer;
    }
  }
}

// The CPU time (user + system) a live process has used so far, in seconds, or 0.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace qelvok::bench
