#pragma once
// JSON objects the server builds for command answers and code action data are sorted maps: their
// keys are written in ascending byte order, whatever the order of insertion.
#include <string>

#include <boost/json/value.hpp>

namespace qelvok::lsp::protocol {

// The value with the members of every object (at any depth) in ascending byte order of keys.
boost::json::value sorted_json(boost::json::value value);

// Appends the JSON text of `sorted_json(value)` as the encoders write it (a non-finite number as
// null), without building the sorted value: for answers that list large values the editor sent.
void append_sorted_json(std::string& out, const boost::json::value& value);

}  // namespace qelvok::lsp::protocol
