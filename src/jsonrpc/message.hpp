#pragma once
// JSON-RPC 2.0 message types and their JSON forms.
#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qelvok::jsonrpc {

// Error codes of JSON-RPC 2.0 and the two the LSP adds that the framework itself uses.
namespace error_code {
inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t INVALID_PARAMS = -32602;
inline constexpr std::int64_t INTERNAL_ERROR = -32603;
inline constexpr std::int64_t SERVER_NOT_INITIALIZED = -32002;
inline constexpr std::int64_t REQUEST_CANCELLED = -32800;
}  // namespace error_code

// The id of a request: a number, a text or null. A number id that is not written as a plain
// signed 64-bit integer (`1e2`, `1.5`, `-0`, `9223372036854775808`, `1e400`) is a valid id too: it
// keeps the JSON text it was read from, which the answer writes back as it came. Number ids are
// the same id when they are exactly the same number, whatever their spelling (`100`, `1e2` and
// `100.0`; `0` and `-0`); two different numbers are two ids, however close.
class RequestId {
 public:
  // A number id not written as a plain signed 64-bit integer.
  struct Number {
    double value = 0.0;  // the nearest double, for `to_json`
    std::string text;    // its JSON text
    std::string key;     // its exact value (`detail::exact_number_key`)
    friend bool operator==(const Number& a, const Number& b) { return a.key == b.key; }
  };

  RequestId() = default;  // null
  RequestId(std::nullptr_t) {}
  RequestId(std::int64_t n) : value_(n) {}
  RequestId(int n) : value_(std::int64_t{n}) {}
  RequestId(std::string s) : value_(std::move(s)) {}
  RequestId(const char* s) : value_(std::string(s)) {}
  RequestId(Number n) : value_(std::move(n)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  const std::int64_t* as_number() const { return std::get_if<std::int64_t>(&value_); }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const Number* as_other_number() const { return std::get_if<Number>(&value_); }

  // The id as a JSON value (an other number as its double: an infinity for `1e400`, which no
  // encoder writes as such; frames carry `json_text`).
  boost::json::value to_json() const;
  // The id's JSON text as the answer writes it: an other number exactly as it was read.
  std::string json_text() const;
  // Reads an id from JSON: any number, a string or null; nothing for anything else. `text`, when
  // not empty, is the number's JSON text as the message spelt it, which the id keeps and compares
  // by; without it a number's text is written from its value (a double's shortest form).
  static std::optional<RequestId> from_json(const boost::json::value& v, std::string_view text = {});
  // Display text: the number, the quoted text, or "null".
  std::string to_string() const;

  friend bool operator==(const RequestId& a, const RequestId& b);
  std::size_t hash() const;

 private:
  std::variant<std::nullptr_t, std::int64_t, std::string, Number> value_{nullptr};
};

struct RequestIdHash {
  std::size_t operator()(const RequestId& id) const { return id.hash(); }
};

// The error member of a response.
struct ResponseError {
  std::int64_t code = error_code::INTERNAL_ERROR;
  std::string message;
  std::optional<boost::json::value> data;

  boost::json::value to_json() const;
  friend bool operator==(const ResponseError&, const ResponseError&) = default;
};

ResponseError make_error(std::int64_t code, std::string message);
// The framework's standard errors with their usual texts.
ResponseError parse_error();           // -32700 "Parse error"
ResponseError invalid_request();       // -32600 "Invalid request"
ResponseError method_not_found();      // -32601 "Method not found"
ResponseError invalid_params(std::string message);  // -32602
// The text of an error met while decoding parameters. The decoders name the member and what is
// wrong with it; an error that Boost.JSON's own accessors raised names neither and is told as
// "a member is missing or of the wrong kind". Other system errors lose the source location that
// Boost appends to their text ("… [file:30 at …]").
std::string decode_error_text(const std::exception& error);
// "invalid <what>: <the decoding error's text>" as an invalid-params answer.
ResponseError invalid_params(std::string_view what, const std::exception& error);
ResponseError internal_error();        // -32603 "Internal error"
ResponseError request_cancelled();     // -32800 "Request cancelled"
ResponseError server_not_initialized();  // -32002 "Server not initialized"

// A result already written as JSON text, put into the response as it is: for answers so large
// that building them as a value and serialising that would cost more than the work itself. The
// text must be one JSON value with no non-finite number (as `encode_params` writes them).
struct EncodedResult {
  std::string json;
};

// What a request handler answers: a result (null included), an error, or a result already
// written as JSON text. The editor's answers to the server's own requests are never the last.
using RequestResult = std::variant<boost::json::value, ResponseError, EncodedResult>;

inline bool is_error(const RequestResult& r) { return std::holds_alternative<ResponseError>(r); }

// A request or a notification read from the editor. A request carries an id (a null id
// included); a notification has none. Absent params and params null are both "no params".
struct Request {
  std::string method;
  std::optional<RequestId> id;
  std::optional<boost::json::value> params;
  // The JSON text of the member "id" of the params when that is a number, as the message spelt
  // it (empty otherwise): "$/cancelRequest" names the request by it.
  std::string params_id_text;

  bool is_notification() const { return !id.has_value(); }
};

// A response read from the editor to one of the server's own requests.
struct Response {
  RequestId id;
  RequestResult result;
};

using Message = std::variant<Request, Response>;

// Decodes one JSON-RPC 2.0 message from a parsed JSON value; nothing when the value is not a
// JSON-RPC message (wrong version, missing or mistyped members, batches). The parameters and the
// result are moved out of `v`, not copied (a document's text can be megabytes). `id_text` is the
// JSON text of the message's "id" member when it is a number (as `parse_json` gives it), kept
// for the answer's echo; `params_id_text` that of the params' "id" member, kept in the request.
std::optional<Message> message_from_json(boost::json::value v, std::string_view id_text = {},
                                         std::string_view params_id_text = {});

// JSON texts of the messages the server writes.
std::string encode_response(const RequestId& id, const RequestResult& result);
// The whole outbound frame of that text, written in one buffer (a large result is copied once).
std::string encode_response_frame(const RequestId& id, const RequestResult& result);
std::string encode_request(const RequestId& id, std::string_view method,
                           const std::optional<boost::json::value>& params);
std::string encode_notification(std::string_view method,
                                const std::optional<boost::json::value>& params);
// The JSON text of a message's parameters as the encoders write them (a non-finite number as
// null), to be sent later with `encode_notification_text`.
std::string encode_params(const boost::json::value& params);
// The text of a notification whose parameters are JSON text made by `encode_params`: the same
// bytes as `encode_notification` with those parameters.
std::string encode_notification_text(std::string_view method, std::string_view params_json);

}  // namespace qelvok::jsonrpc
