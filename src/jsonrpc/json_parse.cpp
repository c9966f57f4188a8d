#include "jsonrpc/json_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

namespace qelvok::jsonrpc {

namespace json = boost::json;

namespace {

// The double that `text` (a JSON number) reads as, as strtod reads it: the nearest one, or
// beyond the range an infinity of the number's sign (overflow) or a zero of its sign (below
// the smallest denormal). JSON's number grammar is a subset of what from_chars reads.
// `rough` is Boost.JSON's own reading of the text, kept should from_chars refuse it.
double nearest_double(std::string_view text, double rough) {
  double exact = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exact);
  if (end != text.data() + text.size()) return rough;
  if (error == std::errc()) return exact;
  if (error != std::errc::result_out_of_range) return rough;
  // from_chars leaves the value alone out of range. The rough reading is off by a few units in
  // the last place at most, so it tells an overflow (at least about 1e308) from an underflow
  // (at most about 1e-324).
  const bool negative = !text.empty() && text.front() == '-';
  const double magnitude = std::fabs(rough) >= 1.0 ? HUGE_VAL : 0.0;
  return negative ? -magnitude : magnitude;
}

// Builds the value as Boost.JSON's own parser does; only doubles are read again from their text.
struct PreciseHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string number;  // the earlier pieces of a number that arrived in parts
  // The text of the top-level member "id" when it is a number, where wanted. The last "id"
  // member counts, as the value keeps the last of duplicate keys.
  std::string* id_text = nullptr;
  std::size_t depth = 0;  // objects and arrays open around the next event
  std::string top_key;    // the pieces of a top-level key that arrived in parts
  bool at_id = false;     // the next value is the top-level member "id"

  explicit PreciseHandler(json::storage_ptr storage) : st(std::move(storage)) {}

  // A value begins: a top-level "id" that is not a number has no number text.
  void value_begins() {
    if (at_id) id_text->clear();
    at_id = false;
  }
  // The full text of the number that ends with `s`.
  std::string_view number_text(json::string_view s) {
    std::string_view text(s.data(), s.size());
    if (!number.empty()) {
      number.append(text);
      text = number;
    }
    if (at_id) id_text->assign(text);
    at_id = false;
    return text;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    value_begins();
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    --depth;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) {
    value_begins();
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    --depth;
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (id_text != nullptr && depth == 1) top_key.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (id_text != nullptr && depth == 1) {
      top_key.append(s.data(), s.size());
      at_id = top_key == "id";
      top_key.clear();
    }
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    value_begins();
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view s, json::error_code&) {
    number_text(s);
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view s, json::error_code&) {
    number_text(s);
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    d = nearest_double(number_text(s), d);
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    value_begins();
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    value_begins();
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

json::value parse_once(std::string_view text, boost::system::error_code& ec, const json::parse_options& options,
                       std::string* id_text) {
  json::basic_parser<PreciseHandler> parser(options, json::storage_ptr());
  parser.handler().st.reset();
  parser.handler().id_text = id_text;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && consumed < text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().st.release();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Texts longer than this keep Boost.JSON's refusal of an exponent beyond the int range.
constexpr std::size_t kMaxTextForCappedExponents = std::size_t{1} << 28;

// `text` with every exponent larger than its length plus 400 replaced by that bound, or nothing
// when no exponent is that large. Boost.JSON refuses an exponent beyond the int range, yet the
// number is valid JSON. The bound changes no number's value: a nonzero mantissa has at most as
// many digits as the text, so with an exponent that large the number is beyond 1e400 or below
// 1e-400 either way, an infinity or a zero of its sign, and a zero mantissa stays zero.
std::optional<std::string> with_exponents_capped(std::string_view text) {
  if (text.size() > kMaxTextForCappedExponents) return std::nullopt;
  const std::uint64_t cap = text.size() + 400;
  const std::string cap_text = std::to_string(cap);
  std::string out;
  out.reserve(text.size());
  bool capped = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {  // a string, copied whole: an 'e' in it is no exponent
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    if ((c == 'e' || c == 'E') && i > 0 && is_digit(text[i - 1])) {
      std::size_t digits = i + 1;
      if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
      std::size_t j = digits;
      std::uint64_t exponent = 0;  // saturates just above the cap
      for (; j < text.size() && is_digit(text[j]); ++j)
        exponent = std::min(exponent * 10 + static_cast<std::uint64_t>(text[j] - '0'), cap + 1);
      out.append(text, i, digits - i);
      if (exponent > cap) {
        out += cap_text;
        capped = true;
      } else {
        out.append(text, digits, j - digits);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  if (!capped) return std::nullopt;
  return out;
}

}  // namespace

json::value parse_json(std::string_view text, boost::system::error_code& ec, const json::parse_options& options,
                       std::string* id_number_text) {
  if (id_number_text != nullptr) id_number_text->clear();
  json::value value = parse_once(text, ec, options, id_number_text);
  if (ec == json::error::exponent_overflow) {
    if (const auto capped = with_exponents_capped(text)) {
      ec.clear();
      if (id_number_text != nullptr) id_number_text->clear();
      value = parse_once(*capped, ec, options, id_number_text);
    }
  }
  return value;
}

}  // namespace qelvok::jsonrpc
