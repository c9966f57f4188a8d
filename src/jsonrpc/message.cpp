#include "jsonrpc/message.hpp"

#include "jsonrpc/codec.hpp"

#include "jsonrpc/numbers.hpp"

#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>

namespace qelvok::jsonrpc {

namespace json = boost::json;

json::value RequestId::to_json() const {
  if (const auto* n = as_number()) return json::value(*n);
  if (const auto* s = as_string()) return json::value(*s);
  if (const auto* other = as_other_number()) return json::value(other->value);
  return json::value(nullptr);
}

std::string RequestId::json_text() const {
  if (const auto* other = as_other_number()) return other->text;
  return json::serialize(to_json());
}

namespace {

// The JSON text of a number id read without its own text: an integer's digits, a finite double's
// shortest form, and for an infinity a number that reads back as that infinity.
std::string number_text(const json::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  const double d = v.get_double();
  if (std::isinf(d)) return d < 0 ? "-1e400" : "1e400";
  return json::serialize(v);
}

double number_value(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

// The exact value of an integer id, as the key of an other number would write it.
std::string integer_key(std::int64_t n) { return detail::exact_number_key(std::to_string(n)).value_or(std::string()); }

}  // namespace

std::optional<RequestId> RequestId::from_json(const json::value& v, std::string_view text) {
  switch (v.kind()) {
    case json::kind::null:
      return RequestId();
    case json::kind::string:
      return RequestId(std::string(v.get_string()));
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      break;
    default:
      return std::nullopt;
  }
  // A spelling that is not a number text (a caller's slip) is put aside for the value's own.
  std::optional<std::string> key;
  std::string spelt(text);
  if (!spelt.empty()) key = detail::exact_number_key(spelt);
  if (!key) {
    spelt = number_text(v);
    key = detail::exact_number_key(spelt);
  }
  // A plain integer stays one: written as its digits, it is echoed so as it is.
  if (v.is_int64() && spelt == std::to_string(v.get_int64())) return RequestId(v.get_int64());
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
      spelt == std::to_string(v.get_uint64()))
    return RequestId(static_cast<std::int64_t>(v.get_uint64()));
  return RequestId(Number{number_value(v), std::move(spelt), key.value_or(std::string())});
}

std::string RequestId::to_string() const {
  if (const auto* n = as_number()) return std::to_string(*n);
  if (const auto* s = as_string()) return json::serialize(json::value(*s));
  if (const auto* other = as_other_number()) return other->text;
  return "null";
}

bool operator==(const RequestId& a, const RequestId& b) {
  const auto* a_other = a.as_other_number();
  const auto* b_other = b.as_other_number();
  if (a_other != nullptr || b_other != nullptr) {
    const auto* a_integer = a.as_number();
    const auto* b_integer = b.as_number();
    if (a_other != nullptr && b_other != nullptr) return a_other->key == b_other->key;
    if (a_other != nullptr && b_integer != nullptr) return a_other->key == integer_key(*b_integer);
    if (b_other != nullptr && a_integer != nullptr) return b_other->key == integer_key(*a_integer);
    return false;
  }
  return a.value_ == b.value_;
}

std::size_t RequestId::hash() const {
  // Number ids hash by their exact value, so that an integer and an other number that are the
  // same number hash alike.
  if (const auto* n = as_number()) return std::hash<std::string>{}(integer_key(*n)) ^ 0x2545f4914f6cdd1dULL;
  if (const auto* other = as_other_number()) return std::hash<std::string>{}(other->key) ^ 0x2545f4914f6cdd1dULL;
  if (const auto* s = as_string()) return std::hash<std::string>{}(*s) ^ 0x9e3779b97f4a7c15ULL;
  return 0x51ed270b27e5a1c3ULL;
}

json::value ResponseError::to_json() const {
  json::object o;
  o["code"] = code;
  o["message"] = message;
  if (data) o["data"] = *data;
  return o;
}

ResponseError make_error(std::int64_t code, std::string message) {
  return ResponseError{code, std::move(message), std::nullopt};
}

ResponseError parse_error() { return make_error(error_code::PARSE_ERROR, "Parse error"); }
ResponseError invalid_request() { return make_error(error_code::INVALID_REQUEST, "Invalid request"); }
ResponseError method_not_found() { return make_error(error_code::METHOD_NOT_FOUND, "Method not found"); }
ResponseError invalid_params(std::string message) {
  return make_error(error_code::INVALID_PARAMS, std::move(message));
}
std::string decode_error_text(const std::exception& error) {
  const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
  if (system != nullptr && system->code().category() == boost::json::make_error_code(boost::json::error::not_object).category())
    return "a member is missing or of the wrong kind";
  std::string text = error.what();
  if (system != nullptr && !text.empty() && text.back() == ']') {
    if (const auto open = text.rfind(" ["); open != std::string::npos) text.resize(open);
  }
  return text;
}

ResponseError invalid_params(std::string_view what, const std::exception& error) {
  return invalid_params("invalid " + std::string(what) + ": " + decode_error_text(error));
}

ResponseError internal_error() { return make_error(error_code::INTERNAL_ERROR, "Internal error"); }
ResponseError request_cancelled() {
  return make_error(error_code::REQUEST_CANCELLED, "Request cancelled");
}
ResponseError server_not_initialized() {
  return make_error(error_code::SERVER_NOT_INITIALIZED, "Server not initialized");
}

namespace {

std::optional<ResponseError> error_from_json(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  const auto* code = o->if_contains("code");
  const auto* message = o->if_contains("message");
  if (!code || !message || !message->is_string()) return std::nullopt;
  ResponseError e;
  if (code->is_int64()) {
    e.code = code->get_int64();
  } else if (code->is_uint64() &&
             code->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    e.code = static_cast<std::int64_t>(code->get_uint64());
  } else {
    return std::nullopt;
  }
  e.message = std::string(message->get_string());
  if (const auto* data = o->if_contains("data")) e.data = *data;
  return e;
}

}  // namespace

std::optional<Message> message_from_json(json::value v, std::string_view id_text, std::string_view params_id_text) {
  auto* o = v.if_object();
  if (!o) return std::nullopt;
  const auto* version = o->if_contains("jsonrpc");
  if (!version || !version->is_string() || version->get_string() != "2.0") return std::nullopt;

  const auto* method = o->if_contains("method");
  const auto* id = o->if_contains("id");
  if (method) {
    if (!method->is_string()) return std::nullopt;
    Request r;
    r.method = std::string(method->get_string());
    if (id) {
      auto parsed = RequestId::from_json(*id, id_text);
      if (!parsed) return std::nullopt;
      r.id = std::move(*parsed);
    }
    if (auto* params = o->if_contains("params"); params && !params->is_null()) r.params = std::move(*params);
    r.params_id_text = std::string(params_id_text);
    return Message(std::move(r));
  }

  // A response: an id and exactly one of result and error.
  if (!id) return std::nullopt;
  auto parsed = RequestId::from_json(*id, id_text);
  if (!parsed) return std::nullopt;
  auto* result = o->if_contains("result");
  const auto* error = o->if_contains("error");
  if ((result != nullptr) == (error != nullptr)) return std::nullopt;
  Response r;
  r.id = std::move(*parsed);
  if (result) {
    r.result = std::move(*result);
  } else {
    auto e = error_from_json(*error);
    if (!e) return std::nullopt;
    r.result = std::move(*e);
  }
  return Message(std::move(r));
}

namespace {

// The response's text, after the frame header for it when `framed`.
std::string response_text(const RequestId& id, const RequestResult& result, bool framed) {
  // The envelope is written around the text of the result or error: the bytes of an object
  // holding "jsonrpc", "result" or "error", and "id" in that order, without copying a large result
  // into one.
  static constexpr std::string_view kOpen = R"({"jsonrpc":"2.0")";
  static constexpr std::string_view kId = R"(,"id":)";
  std::string body;
  std::string_view body_text;
  std::string_view member = R"(,"result":)";
  if (const auto* e = std::get_if<ResponseError>(&result)) {
    member = R"(,"error":)";
    body = detail::serialize_finite(e->to_json());
    body_text = body;
  } else if (const auto* encoded = std::get_if<EncodedResult>(&result)) {
    body_text = encoded->json;
  } else {
    body = detail::serialize_finite(std::get<json::value>(result));
    body_text = body;
  }
  const std::string id_json = id.json_text();
  const std::size_t length = kOpen.size() + member.size() + body_text.size() + kId.size() + id_json.size() + 1;
  std::string out;
  out.reserve((framed ? 48 : 0) + length);
  if (framed) append_frame_header(out, length);
  out += kOpen;
  out += member;
  out += body_text;
  out += kId;
  out += id_json;
  out += '}';
  return out;
}

}  // namespace

std::string encode_response(const RequestId& id, const RequestResult& result) {
  return response_text(id, result, false);
}

std::string encode_response_frame(const RequestId& id, const RequestResult& result) {
  return response_text(id, result, true);
}

std::string encode_request(const RequestId& id, std::string_view method,
                           const std::optional<json::value>& params) {
  json::object o;
  o["jsonrpc"] = "2.0";
  o["method"] = method;
  if (params) o["params"] = *params;
  o["id"] = id.to_json();
  return detail::serialize_finite(o);
}

std::string encode_params(const json::value& params) { return detail::serialize_finite(params); }

std::string encode_notification_text(std::string_view method, std::string_view params_json) {
  // The envelope is written around the parameters' own text: the bytes of an object holding
  // "jsonrpc", "method" and "params" in that order, without copying the parameters into one
  // (a scan sends thousands of diagnostics notifications).
  const std::string method_json = json::serialize(method);
  std::string out;
  out.reserve(40 + method_json.size() + params_json.size());
  out += R"({"jsonrpc":"2.0","method":)";
  out += method_json;
  if (!params_json.empty()) {
    out += R"(,"params":)";
    out += params_json;
  }
  out += '}';
  return out;
}

std::string encode_notification(std::string_view method, const std::optional<json::value>& params) {
  return encode_notification_text(method, params ? encode_params(*params) : std::string());
}

}  // namespace qelvok::jsonrpc
