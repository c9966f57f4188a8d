#pragma once

// Reading members of JSON objects sent by the editor. The lenient readers answer "absent" for a
// missing member or one of another type (for options the editor may leave out or get wrong); the
// required readers throw `InvalidParams` with a text naming the member and what is wrong with it
// (`missing "uri"`, `"uri" must be a string`), for the decoders of protocol parameters.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qelvok::lsp::protocol {

// The member at `path` below `root`, or null when a step is missing or not an object.
const boost::json::value* member_at(const boost::json::value& root,
                                    std::initializer_list<std::string_view> path);
// The member `key` of `object` when it is an object, else null.
const boost::json::value* member(const boost::json::value& object, std::string_view key);
std::optional<std::string> string_member(const boost::json::value& object, std::string_view key);
std::optional<bool> bool_member(const boost::json::value& object, std::string_view key);
// True when the member at `path` is the boolean true.
bool true_at(const boost::json::value& root, std::initializer_list<std::string_view> path);

// A signed integer within 32 bits, or none.
std::optional<std::int32_t> as_i32(const boost::json::value& v);

// Parameters that cannot be decoded; the text is the whole message.
class InvalidParams : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void invalid_params(const std::string& what);
const boost::json::object& required_object(const boost::json::value& v, std::string_view what);
const boost::json::value& required_member(const boost::json::object& o, std::string_view key);
const boost::json::array& required_array(const boost::json::object& o, std::string_view key);
const boost::json::object& required_object_member(const boost::json::object& o, std::string_view key);
std::string required_string(const boost::json::object& o, std::string_view key);
std::int32_t required_i32(const boost::json::object& o, std::string_view key);

}  // namespace qelvok::lsp::protocol
