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
#include <vector>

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

// The texts of the numbers a message's handling echoes or names a request by, where wanted:
// the top-level member "id" and the member "id" of the top-level member "params". Each ends at
// `*_end` (an offset into the parsed text); empty when that member is absent or no number.
struct IdTexts {
  std::string* id = nullptr;
  std::string* params_id = nullptr;
  std::size_t id_end = 0;
  std::size_t params_id_end = 0;
};

// Builds the value as Boost.JSON's own parser does; only doubles are read again from their text.
struct PreciseHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::string number;  // the earlier pieces of a number that arrived in parts
  // The last "id" (and "params") member counts, as the value keeps the last of duplicate keys.
  IdTexts ids;
  std::string_view input;  // the text parsed, for the offsets of the id texts
  std::size_t depth = 0;   // objects and arrays open around the next event
  std::string key;         // the pieces of a watched key that arrived in parts
  bool at_id = false;         // the next value is the top-level member "id"
  bool at_params = false;     // the next value is the top-level member "params"
  bool in_params = false;     // directly inside the object of the top-level member "params"
  bool at_params_id = false;  // the next value is the member "id" of that object

  explicit PreciseHandler(json::storage_ptr storage) : st(std::move(storage)) {}

  // Whether the key being read is one whose value may be an id.
  bool watching_key() const {
    return (depth == 1 && (ids.id != nullptr || ids.params_id != nullptr)) ||
           (depth == 2 && in_params && ids.params_id != nullptr);
  }
  // A value begins: a watched member that is not a number has no number text.
  void value_begins() {
    if (at_id) ids.id->clear();
    if (at_params || at_params_id) ids.params_id->clear();
    at_id = false;
    at_params = false;
    at_params_id = false;
  }
  // The full text of the number that ends with `s`.
  std::string_view number_text(json::string_view s) {
    std::string_view text(s.data(), s.size());
    if (!number.empty()) {
      number.append(text);
      text = number;
    }
    const bool in_input = s.data() >= input.data() && s.data() + s.size() <= input.data() + input.size();
    const std::size_t end = in_input ? static_cast<std::size_t>(s.data() + s.size() - input.data()) : 0;
    const bool id = at_id;
    const bool params_id = at_params_id;
    value_begins();
    if (id) {
      ids.id->assign(text);
      ids.id_end = end;
    }
    if (params_id) {
      ids.params_id->assign(text);
      ids.params_id_end = end;
    }
    return text;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    const bool params = at_params;
    value_begins();
    ++depth;
    // An object at the second level is the params' own or another member's; one nested deeper
    // leaves the params' level as it was, so an "id" after it is still read.
    if (depth == 2) in_params = params;
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    if (depth == 2) in_params = false;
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
    if (watching_key()) key.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (watching_key()) {
      key.append(s.data(), s.size());
      if (depth == 1) {
        at_id = ids.id != nullptr && key == "id";
        at_params = ids.params_id != nullptr && key == "params";
      } else {
        at_params_id = key == "id";
      }
      key.clear();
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
                       IdTexts& ids) {
  json::basic_parser<PreciseHandler> parser(options, json::storage_ptr());
  parser.handler().st.reset();
  parser.handler().ids = ids;
  parser.handler().input = text;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  ids = parser.handler().ids;
  if (!ec && consumed < text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().st.release();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Texts longer than this keep Boost.JSON's refusal of an exponent beyond the int range.
constexpr std::size_t kMaxTextForCappedExponents = std::size_t{1} << 28;

// A text with its too large exponents capped, and for each capped exponent the offsets just after
// it in the capped text and in the original: an offset of the capped text maps back to the
// original through the last cap before it.
struct CappedText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> ends;  // (capped, original), in text order

  std::size_t original_offset(std::size_t capped) const {
    const auto after = std::upper_bound(ends.begin(), ends.end(), std::make_pair(capped, ~std::size_t{0}));
    if (after == ends.begin()) return capped;
    const auto& [capped_end, original_end] = *std::prev(after);
    return original_end + (capped - capped_end);
  }
  // The original text of the `length` bytes that end at `capped_end` in the capped text.
  std::string original(std::string_view original_text, std::size_t capped_end, std::size_t length) const {
    if (capped_end < length || capped_end > text.size()) return {};
    const std::size_t begin = original_offset(capped_end - length);
    const std::size_t end = original_offset(capped_end);
    if (begin > end || end > original_text.size()) return {};
    return std::string(original_text.substr(begin, end - begin));
  }
};

// `text` with every exponent larger than its length plus 400 replaced by that bound, or nothing
// when no exponent is that large. Boost.JSON refuses an exponent beyond the int range, yet the
// number is valid JSON. The bound changes no number's value: a nonzero mantissa has at most as
// many digits as the text, so with an exponent that large the number is beyond 1e400 or below
// 1e-400 either way, an infinity or a zero of its sign, and a zero mantissa stays zero.
std::optional<CappedText> with_exponents_capped(std::string_view text) {
  if (text.size() > kMaxTextForCappedExponents) return std::nullopt;
  const std::uint64_t cap = text.size() + 400;
  const std::string cap_text = std::to_string(cap);
  CappedText capped_text;
  std::string& out = capped_text.text;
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
        capped_text.ends.emplace_back(out.size(), j);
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
  return capped_text;
}

}  // namespace

json::value parse_json(std::string_view text, boost::system::error_code& ec, const json::parse_options& options,
                       std::string* id_number_text, std::string* params_id_number_text) {
  IdTexts ids{id_number_text, params_id_number_text};
  const auto clear = [&] {
    if (id_number_text != nullptr) id_number_text->clear();
    if (params_id_number_text != nullptr) params_id_number_text->clear();
  };
  clear();
  json::value value = parse_once(text, ec, options, ids);
  if (ec == json::error::exponent_overflow) {
    if (const auto capped = with_exponents_capped(text)) {
      ec.clear();
      clear();
      value = parse_once(capped->text, ec, options, ids);
      // The ids are echoed and compared as the message spelt them, not as they were read.
      if (id_number_text != nullptr && !id_number_text->empty())
        if (auto spelt = capped->original(text, ids.id_end, id_number_text->size()); !spelt.empty())
          *id_number_text = std::move(spelt);
      if (params_id_number_text != nullptr && !params_id_number_text->empty())
        if (auto spelt = capped->original(text, ids.params_id_end, params_id_number_text->size()); !spelt.empty())
          *params_id_number_text = std::move(spelt);
    }
  }
  return value;
}

}  // namespace qelvok::jsonrpc
