#pragma once

// The small LSP structures that many messages share: positions, ranges, locations and text
// edits, with their JSON forms. Lines are 0-based; `character` counts position units (UTF-16
// code units unless "utf-32" was negotiated).

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace qelvok::lsp::protocol {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Location {
  std::string uri;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

struct TextEdit {
  Range range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Position& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Range& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const Location& v);
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, const TextEdit& v);
// Readers throw boost::system::system_error on a missing member or a value of the wrong kind
// (the position and range readers live with the text-document parameters).
Position tag_invoke(boost::json::value_to_tag<Position>, const boost::json::value& v);
Range tag_invoke(boost::json::value_to_tag<Range>, const boost::json::value& v);
Location tag_invoke(boost::json::value_to_tag<Location>, const boost::json::value& v);

// A range written as JSON text: the bytes its value form serializes to.
void append_range_json(std::string& out, const Range& range);

// A list of locations written as JSON text: the bytes its value form serializes to. A URI shared
// by consecutive locations is escaped once.
std::string locations_json(std::span<const Location> locations);

}  // namespace qelvok::lsp::protocol
