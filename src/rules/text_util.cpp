// Small text helpers shared by the rules-file readers (declared in directives.hpp).
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "rules/directives.hpp"
#include "support/unicode.hpp"
#include "support/text_map.hpp"

namespace qelvok::rules {

namespace uc = qelvok::support::unicode;

// The size test keeps a lone quote intact, since its front and back are the same character. One
// layer comes off per call, and the result is a view into the caller's text.
std::string_view strip_one_quote_pair(std::string_view text) {
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// The pieces are views, so the text must outlive them. Decoding whole code points lets multi-byte
// white space split too. Runs of white space give no empty pieces: in "a  bc" start is 0, then
// unset, then 3, and "bc" is pushed after the loop because no white space ends it.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const auto d = uc::decode_utf8(text, i);
    if (uc::is_white_space(d.code_point)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Tested after each digit so that long input cannot overflow the 64-bit value. 2147483648 has
    // to pass here because "-2147483648" is valid; without the minus sign the range test below
    // rejects it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}


std::optional<double> parse_f64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign comes off first because from_chars takes no leading plus. It is applied again at the
  // end, so "-0" gives negative zero.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (support::equals_ascii_folded(body, "inf") || support::equals_ascii_folded(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (support::equals_ascii_folded(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Decimal form only: digits, at most one '.', at least one digit, optional exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // Digits may stand on either side of the point, so "5." and ".5" pass but "." alone fails.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, underflow as (signed) zero or a subnormal.
    const std::string copy(body);
    // from_chars leaves value unmodified when the result is out of range, so strtod supplies it.
    // strtod needs a terminated string, which a view does not promise; hence the copy.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace qelvok::rules
