#include "lsp/protocol/progress.hpp"

#include <boost/json.hpp>

#include <limits>

namespace qelvok::lsp::protocol {

namespace json = boost::json;

namespace {
[[noreturn]] void invalid(const char* what) {
  throw boost::system::system_error(make_error_code(json::error::not_exact), what);
}
}  // namespace

ProgressToken tag_invoke(json::value_to_tag<ProgressToken>, const json::value& v) {
  return progress_token_from_json(v);
}

ProgressToken progress_token_from_json(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_int64()) {
    const auto n = v.get_int64();
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(n);
    }
  } else if (v.is_uint64()) {
    const auto n = v.get_uint64();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(n);
    }
  }
  invalid("progress token must be a 32-bit integer or a string");
}

void tag_invoke(json::value_from_tag, json::value& out, const ProgressToken& v) {
  if (const auto* n = std::get_if<std::int32_t>(&v)) {
    out = *n;
  } else {
    out = std::get<std::string>(v);
  }
}

WorkDoneProgressCancelParams tag_invoke(json::value_to_tag<WorkDoneProgressCancelParams>,
                                        const json::value& v) {
  const auto* object = v.if_object();
  if (object == nullptr) invalid("cancel parameters must be an object");
  const auto* token = object->if_contains("token");
  if (token == nullptr) invalid("cancel parameters need a token");
  return {progress_token_from_json(*token)};
}

}  // namespace qelvok::lsp::protocol
