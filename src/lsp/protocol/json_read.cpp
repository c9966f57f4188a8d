/*
 * Looks up members of JSON values and checks their types. The lenient readers rest on member,
 * which turns both a non-object and a missing key into null. The required readers rest on
 * required_member and required_object, which throw through invalid_params. Returned pointers and
 * references point into the caller's JSON value and must not outlive it, while strings are copied
 * out.
 */
#include "lsp/protocol/json_read.hpp"

#include <boost/json.hpp>

#include <limits>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

// Follows the path one key at a time; an empty path gives the root itself.
const json::value* member_at(const json::value& root, std::initializer_list<std::string_view> path) {
  const json::value* at = &root;
  for (auto key : path) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

const json::value* member(const json::value& object, std::string_view key) {
  const auto* o = object.if_object();
  return o == nullptr ? nullptr : o->if_contains(key);
}

std::optional<std::string> string_member(const json::value& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<bool> bool_member(const json::value& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

// Only a real boolean counts: the number 1 and the string "true" both give false.
bool true_at(const json::value& root, std::initializer_list<std::string_view> path) {
  const auto* v = member_at(root, path);
  return v != nullptr && v->is_bool() && v->get_bool();
}

std::optional<std::int32_t> as_i32(const json::value& v) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Ranges are checked in 64 bits before the cast, so 2147483648 gives none instead of a negative
  // number. Doubles give none too, even 1.0.
  if (v.is_int64()) {
    const auto n = v.get_int64();
    if (n >= kMin && n <= kMax) return static_cast<std::int32_t>(n);
  } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(kMax)) {
    return static_cast<std::int32_t>(v.get_uint64());
  }
  return std::nullopt;
}

// Being declared [[noreturn]], this lets the readers below dereference right after their check.
void invalid_params(const std::string& what) {
  throw InvalidParams(what);
}

// The text goes into the message as it stands, so a caller passing a key must add the quotes
// itself.
const json::object& required_object(const json::value& v, std::string_view what) {
  const auto* o = v.if_object();
  if (o == nullptr) invalid_params(std::string(what) + " must be an object");
  return *o;
}

const json::value& required_member(const json::object& o, std::string_view key) {
  // A member holding null counts as present, so "uri": null is reported as not being a string, not
  // as missing.
  const auto* v = o.if_contains(key);
  if (v == nullptr) invalid_params("missing \"" + std::string(key) + "\"");
  return *v;
}

const json::array& required_array(const json::object& o, std::string_view key) {
  const auto* a = required_member(o, key).if_array();
  if (a == nullptr) invalid_params("\"" + std::string(key) + "\" must be an array");
  return *a;
}

const json::object& required_object_member(const json::object& o, std::string_view key) {
  // The quoted key is a temporary that lives until the call returns; the result refers into o, not
  // to it.
  return required_object(required_member(o, key), "\"" + std::string(key) + "\"");
}

std::string required_string(const json::object& o, std::string_view key) {
  const auto* s = required_member(o, key).if_string();
  if (s == nullptr) invalid_params("\"" + std::string(key) + "\" must be a string");
  return std::string(*s);
}

std::int32_t required_i32(const json::object& o, std::string_view key) {
  const auto n = as_i32(required_member(o, key));
  if (!n) invalid_params("\"" + std::string(key) + "\" must be a 32-bit integer");
  return *n;
}

}  // namespace qelvok::lsp::protocol
