#pragma once

// Code lenses: the request's parameters, the lens with its command, and the record a lens keeps
// in its data to be resolved later, with their JSON forms.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

struct Command {
  std::string title;
  std::string command;
  std::vector<boost::json::value> arguments;
};

// A lens; `data` is kept as the editor sent it and written back unchanged.
struct CodeLens {
  Range range;
  std::optional<Command> command;
  std::optional<boost::json::value> data;
};

// What a lens remembers of the instance it counts: the document's URI text, the instance's type
// and name, and its place as the type index records it (line 1-based, column in characters).
struct CodeLensData {
  std::string uri;
  std::string type_name;      // "typeName"
  std::string instance_name;  // "instanceName"
  std::uint32_t line = 0;
  std::uint16_t column = 0;
};

// Only an object whose "uri", "typeName" and "instanceName" are strings, whose "line" is an
// unsigned integer below 2^32 and whose "column" one not above 65535; other keys are ignored.
std::optional<CodeLensData> parse_lens_data(const boost::json::value* data);

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CodeLensData& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Command& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const CodeLens& v);

}  // namespace qelvok::lsp::protocol
