/*
 * Writes lenses and commands as JSON and reads back the record kept in a lens's data. The record's
 * writer and parser use the same five keys, so a rename has to be made in both. Parsing gives a
 * complete record or nothing, and writing a lens drops absent parts.
 */
#include "lsp/protocol/code_lens.hpp"

#include <limits>

#include <boost/json.hpp>

#include "lsp/protocol/json_read.hpp"

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {

// A JSON integer that is not negative and at most `max`.
std::optional<std::uint64_t> unsigned_at_most(const json::value* v, std::uint64_t max) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->if_uint64()) return *u <= max ? std::optional(*u) : std::nullopt;
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
  if (const auto* i = v->if_int64(); i != nullptr && *i >= 0 && static_cast<std::uint64_t>(*i) <= max) {
    return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CodeLensData> parse_lens_data(const json::value* data) {
  if (data == nullptr || !data->is_object()) return std::nullopt;
  auto uri = string_member(*data, "uri");
  auto type_name = string_member(*data, "typeName");
  auto instance_name = string_member(*data, "instanceName");
  const auto line = unsigned_at_most(member(*data, "line"), std::numeric_limits<std::uint32_t>::max());
  const auto column = unsigned_at_most(member(*data, "column"), std::numeric_limits<std::uint16_t>::max());
  if (!uri || !type_name || !instance_name || !line || !column) return std::nullopt;
  return CodeLensData{std::move(*uri), std::move(*type_name), std::move(*instance_name),
                      static_cast<std::uint32_t>(*line), static_cast<std::uint16_t>(*column)};
}

void tag_invoke(json::value_from_tag, json::value& out, const CodeLensData& v) {
  out = json::object{{"uri", v.uri},   {"typeName", v.type_name}, {"instanceName", v.instance_name},
                     {"line", v.line}, {"column", v.column}};
}

void tag_invoke(json::value_from_tag, json::value& out, const Command& v) {
  // A command without arguments is written with an empty array, not without the key.
  json::array arguments(v.arguments.begin(), v.arguments.end());
  out = json::object{{"title", v.title}, {"command", v.command}, {"arguments", std::move(arguments)}};
}

void tag_invoke(json::value_from_tag, json::value& out, const CodeLens& v) {
  json::object o{{"range", json::value_from(v.range)}};
  if (v.command) o["command"] = json::value_from(*v.command);
  // Only an absent optional drops the key; data that holds a JSON null is written as null.
  if (v.data) o["data"] = *v.data;
  out = std::move(o);
}

}  // namespace qelvok::lsp::protocol
