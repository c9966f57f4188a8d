/*
 * Walks JSON trees to find or replace numbers that JSON cannot spell, and turns a number's text
 * into a canonical key. The tree part shares one iterative walk: a search that stops at the first
 * hit, and an edit that goes through the whole tree. The key part never converts to floating
 * point. It cuts the text into digit runs, strips zeros and corrects the exponent with decimal
 * string arithmetic, so neither long digits nor huge exponents lose precision.
 */
#include "jsonrpc/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/json/serialize.hpp>

namespace qelvok::jsonrpc::detail {

namespace json = boost::json;

namespace {

// Visits every value below `root` (arrays and objects without recursion) and returns whether
// `visit` answered true for one of them.
template <class Value, class Visit>
bool any_value(Value& root, Visit visit) {
  // The explicit stack keeps deep nesting off the call stack. It holds raw pointers into the tree,
  // so `visit` may replace a value in place but must not add or remove elements of a container
  // whose children are pending.
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    // The visit comes before the look at children, so a value that `visit` has just replaced is
    // searched in its new form.
    if (visit(*v)) return true;
    if (auto* a = v->if_array()) {
      for (auto& item : *a) pending.push_back(&item);
    } else if (auto* o = v->if_object()) {
      for (auto& member : *o) pending.push_back(&member.value());
    }
  }
  return false;
}

bool non_finite(const json::value& v) { return v.is_double() && !std::isfinite(v.get_double()); }

}  // namespace

bool has_non_finite_number(const json::value& value) { return any_value(value, non_finite); }

std::string serialize_finite(const json::value& value) {
  // The tree is copied only when something has to be replaced.
  if (!has_non_finite_number(value)) return json::serialize(value);
  json::value copy = value;
  // Answering false each time keeps the walk going, so it replaces every non-finite number and not
  // just the first.
  any_value(copy, [](json::value& v) {
    if (non_finite(v)) v = nullptr;
    return false;
  });
  return json::serialize(copy);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of any size: its sign and its decimal digits (no leading zero; empty for 0).
struct BigInteger {
  bool negative = false;
  std::string digits;
};

// Compares two digit texts without leading zeros by size.
int compare_magnitudes(std::string_view a, std::string_view b) {
  // Without leading zeros the longer text is the larger number; equal lengths compare like plain
  // text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string add_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  // Works from the last digit and runs on while a carry is left: "99" + "1" yields 0, 0, 1,
  // reversed to "100". Two empty texts give an empty one, which is zero.
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
    int sum = carry;
    if (i < a.size()) sum += a[a.size() - 1 - i] - '0';
    if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string subtract_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size());
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // For "100" - "1" the differences are -1, -1 and 0, giving 9, 9, 0 from the right; the leading
    // zero is then stripped, leaving "99".
    int difference = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = difference < 0 ? 1 : 0;
    out += static_cast<char>('0' + difference + 10 * borrow);
  }
  while (!out.empty() && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

BigInteger add(const BigInteger& a, std::int64_t b) {
  // Converting to unsigned before negating keeps the lowest int64 value from overflowing.
  BigInteger other{b < 0, std::to_string(b < 0 ? -static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b))};
  if (other.digits == "0") other.digits.clear();
  if (a.negative == other.negative) return {a.negative, add_magnitudes(a.digits, other.digits)};
  const int order = compare_magnitudes(a.digits, other.digits);
  // Equal sizes of opposite sign cancel to the one form of zero: not negative, no digits.
  if (order == 0) return {};
  if (order > 0) return {a.negative, subtract_magnitudes(a.digits, other.digits)};
  return {other.negative, subtract_magnitudes(other.digits, a.digits)};
}

}  // namespace

// Checks the grammar from left to right, then normalises. For "-0.0250" the joined digits are
// "00250"; the significant part is "25" with one trailing zero, and the power is 0 + 1 - 4 = -3,
// so the key is "-25e-3".
std::optional<std::string> exact_number_key(std::string_view text) {
  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  const std::size_t integer_start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view integer = text.substr(integer_start, at - integer_start);
  if (integer.empty() || (integer.size() > 1 && integer.front() == '0')) return std::nullopt;
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction_start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    fraction = text.substr(fraction_start, at - fraction_start);
    if (fraction.empty()) return std::nullopt;
  }
  BigInteger exponent;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent.negative = text[at++] == '-';
    const std::size_t exponent_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == exponent_start) return std::nullopt;
    std::size_t first = exponent_start;
    while (first < at && text[first] == '0') ++first;
    // The exponent stays text because it may not fit any integer type. "e-0" leaves a negative
    // sign with no digits, which add() still treats as zero.
    exponent.digits = text.substr(first, at - first);
  }
  if (at != text.size()) return std::nullopt;

  // The value is (integer digits, then fraction digits) times ten to (exponent - fraction size).
  std::string digits;
  digits.reserve(integer.size() + fraction.size());
  digits.append(integer);
  digits.append(fraction);
  const std::size_t first = digits.find_first_not_of('0');
  // Zero drops its sign and exponent, so "-0.0e5" also gives "0".
  if (first == std::string::npos) return std::string("0");
  const std::size_t last = digits.find_last_not_of('0');
  const std::int64_t trailing_zeros = static_cast<std::int64_t>(digits.size() - 1 - last);
  std::string key = negative ? "-" : "";
  key.append(digits, first, last + 1 - first);
  // Each stripped trailing zero raises the power by one and each fraction digit lowers it:
  // "1.50e1" has 1 + 1 - 2 = 0 and becomes "15".
  const BigInteger power = add(exponent, trailing_zeros - static_cast<std::int64_t>(fraction.size()));
  if (!power.digits.empty()) {
    key += power.negative ? "e-" : "e";
    key += power.digits;
  }
  return key;
}

}  // namespace qelvok::jsonrpc::detail
