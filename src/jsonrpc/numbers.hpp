#pragma once
// JSON has no text for an infinite or not-a-number value. A number in a message body that lies
// beyond the range of a double is read as an infinity, and the message is served as any other;
// the encoders write every non-finite number as null, so that what they write (an echo of such
// a number included) is always JSON.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace qelvok::jsonrpc::detail {

// Whether any number in the value, at any depth, is an infinity or not a number.
bool has_non_finite_number(const boost::json::value& value);

// The text of the value with every non-finite number written as null.
std::string serialize_finite(const boost::json::value& value);

// The exact value of a JSON number text, written one way whatever its spelling: an optional '-',
// the significant digits (no leading or trailing zero), then, unless it is 0, 'e' and the power of
// ten they are multiplied by ("100", "1e2" and "100.0" give "1e2"; "-0.0250" gives "-25e-3"; every
// zero gives "0"). Two texts give the same key exactly when they are the same number. The cost
// is linear in the text's length, however large its exponent ("1e999999999" gives itself).
// Nothing when the text is not one JSON number.
std::optional<std::string> exact_number_key(std::string_view text);

}  // namespace qelvok::jsonrpc::detail
