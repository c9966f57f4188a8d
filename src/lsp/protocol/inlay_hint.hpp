#pragma once

// An LSP inlay hint with a plain-text label, and its JSON form. Absent optionals are omitted.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::protocol {

struct InlayHint {
  Position position;
  std::string label;
  std::optional<std::uint32_t> kind;  // 1 Type, 2 Parameter
  std::optional<bool> padding_left;
  std::optional<bool> padding_right;
  friend bool operator==(const InlayHint&, const InlayHint&) = default;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const InlayHint& v);

}  // namespace qelvok::lsp::protocol
