#pragma once
// The JSON reader of every message body: Boost.JSON's parser, with each number written with a
// fraction or an exponent read as the double nearest to its text (correctly rounded), which
// Boost.JSON 1.81's own conversion does not always give ("2.1e301" would come out one unit in
// the last place off). A number beyond the range of a double reads as strtod reads it: an
// infinity of its sign when too large ("1e400", "1e9999999999"), a zero of its sign when too
// small ("1e-400"). Integers are kept apart as int64 and uint64 as Boost.JSON keeps them.
#include <string>
#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace qelvok::jsonrpc {

// The value of `text`, or null with `ec` set when it is not one JSON text (extra data after
// the value counts as an error).
// When `id_number_text` is given, it receives the text of the top-level object's member "id"
// when that is a number (empty otherwise): a message's id is echoed as the editor spelt it (an
// exponent beyond the int range included). `params_id_number_text` likewise receives the text of
// the member "id" of the top-level member "params": the id a "$/cancelRequest" names.
boost::json::value parse_json(std::string_view text, boost::system::error_code& ec,
                              const boost::json::parse_options& options = {}, std::string* id_number_text = nullptr,
                              std::string* params_id_number_text = nullptr);

}  // namespace qelvok::jsonrpc
