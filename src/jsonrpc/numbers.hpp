#pragma once
// JSON has no text for an infinite or not-a-number value. A number in a message body that lies
// beyond the range of a double is read as an infinity, and the message is served as any other;
// the encoders write every non-finite number as null, so that what they write (an echo of such
// a number included) is always JSON.
#include <string>

#include <boost/json/value.hpp>

namespace qelvok::jsonrpc::detail {

// Whether any number in the value, at any depth, is an infinity or not a number.
bool has_non_finite_number(const boost::json::value& value);

// The text of the value with every non-finite number written as null.
std::string serialize_finite(const boost::json::value& value);

}  // namespace qelvok::jsonrpc::detail
