// "getGraphEntityAtPosition": the entity whose definition holds a position of a document
// ({"entityType", "name"}), or null.
#include <boost/json.hpp>

#include "lsp/access/paths.hpp"
#include "lsp/commands/commands.hpp"
#include "lsp/commands/graph_sources.hpp"
#include "lsp/config/initialize.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/line_text.hpp"
#include "support/unicode.hpp"

namespace qelvok::lsp::commands {

namespace json = boost::json;

namespace {

// Accepts integers from 0 to 4294967295 in either integer kind. A missing argument, a negative
// number or any float gives nullopt, so 3.0 is refused here although the depth of "getGraphData"
// would accept it.
std::optional<std::uint32_t> position_number(const json::array& args, std::size_t i) {
  if (args.size() <= i) return std::nullopt;
  const auto& v = args[i];
  if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 0xFFFFFFFF) return static_cast<std::uint32_t>(v.get_int64());
  if (v.is_uint64() && v.get_uint64() <= 0xFFFFFFFF) return static_cast<std::uint32_t>(v.get_uint64());
  return std::nullopt;
}

std::uint32_t count_chars(std::string_view text) {
  std::uint32_t n = 0;
  // Advancing by at least one byte guarantees that the loop ends even if the decoder reports a
  // length of zero. The three bytes of "aé" count as 2.
  for (std::size_t i = 0; i < text.size(); ++n) i += std::max<std::uint32_t>(1, support::unicode::decode_utf8(text, i).length);
  return n;
}

}  // namespace

Result get_graph_entity_at_position(Handle handle, json::array args) {
  if (args.empty() || !args[0].is_string() || args[0].get_string().empty()) {
    co_return jsonrpc::invalid_params("getGraphEntityAtPosition: missing document URI");
  }
  const auto line = position_number(args, 1);
  if (!line) co_return jsonrpc::invalid_params("getGraphEntityAtPosition: line must be a non-negative integer");
  const auto character = position_number(args, 2);
  if (!character) co_return jsonrpc::invalid_params("getGraphEntityAtPosition: character must be a non-negative integer");
  const auto key = paths::normalize_uri_string(std::string_view(args[0].get_string()));
  auto text = co_await navigation::document_text(*handle, key);
  // When no text can be had for the document, the client's character number is used unconverted.
  std::uint32_t column = *character;
  if (text && *text) {
    const auto encoding = config::negotiated_position_encoding(*handle->state);
    // The client counts in units of the negotiated encoding, the index in characters. With UTF-16,
    // a position just after a single emoji at the start of a line is character 2 but column 1.
    column = count_chars(support::paths::line_prefix_at(**text, *line, *character, encoding));
  }
  // Capped before the narrowing to 16 bits; otherwise column 65536 would wrap round to 0.
  column = std::min<std::uint32_t>(column, 65535);
  const analysis::graph::LinePos position{*line == 0xFFFFFFFFu ? *line : *line + 1, static_cast<std::uint16_t>(column)};
  const auto found = analysis::graph::entity_at_position(graph::file_instances(*handle->state, key), position);
  if (!found) co_return json::value(nullptr);
  co_return json::value(json::object{{"entityType", found->type}, {"name", found->name}});
}

}  // namespace qelvok::lsp::commands
