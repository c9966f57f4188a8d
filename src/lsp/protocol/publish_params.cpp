#include "lsp/protocol/publish_params.hpp"

#include <boost/json.hpp>

#include "jsonrpc/message.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

std::string publish_params_json(const PublishDiagnosticsParams& params) {
  // The members in the order their JSON value holds them: "uri", "diagnostics", "version".
  std::string out = R"({"uri":)";
  out += json::serialize(json::string_view(params.uri));
  out += R"(,"diagnostics":[)";
  for (std::size_t i = 0; i < params.diagnostics.size(); ++i) {
    if (i != 0) out += ',';
    out += jsonrpc::encode_params(json::value_from(params.diagnostics[i]));
  }
  out += ']';
  if (params.version) {
    out += R"(,"version":)";
    out += std::to_string(*params.version);
  }
  out += '}';
  return out;
}

}  // namespace qelvok::lsp::protocol
