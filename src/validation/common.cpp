/*
 * Decides what a piece of script text is: an integer, a float, a date, an enum member, a dynamic
 * value or a parameter marker. The functions on plain text do the parsing. The `token_` functions
 * fetch the text of an id from the string table, usually strip its quotes, and pass it to those
 * parsers. An id without text mostly counts as false, while functions returning `TokenAnswer`
 * report it separately. Parsing keeps no state between calls, and numeric text is bounded
 * explicitly, so overlong digits are refused or saturated, not wrapped.
 */
#include "validation/common.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "rules/text_form.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"

namespace qelvok::validation::common {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
using support::ascii_iequals;
using support::ascii_lower;


// True for empty text as well, so callers test for emptiness first.
bool all_digits(std::string_view text) noexcept { return std::all_of(text.begin(), text.end(), is_digit); }

// Empty text passes here too; the callers fix the length beforehand.
bool all_hex_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// An integer text within the signed 32-bit range.
bool is_year_text(std::string_view text) noexcept {
  // Parsed in 64 bits and then compared, so a value just outside 32 bits is refused instead of
  // wrapping. A sign is allowed: "-44" is a year.
  const auto value = parse_integer_text(text);
  return value && *value >= std::numeric_limits<std::int32_t>::min() &&
         *value <= std::numeric_limits<std::int32_t>::max();
}

// An optional '+', then digits, within the unsigned 32-bit range.
bool is_date_part_text(std::string_view text) noexcept {
  // `from_chars` does not accept a leading '+', so it is removed first. A '-' stays in place and
  // fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return false;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at every '.' into at most `N + 1` parts; answers the number of parts found (N + 1 means
// "more than N").
template <std::size_t N>
std::size_t split_dots(std::string_view text, std::string_view (&parts)[N]) noexcept {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (count == N) return N + 1;
    parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) return count;
    start = dot + 1;
  }
}

// Whether an out-of-range decimal overflowed (true) or underflowed (false): the decimal
// exponent of its first significant digit decides.
bool decimal_overflows(std::string_view mantissa, std::string_view exponent) noexcept {
  // "1234.5" has magnitude 3 and "0.00012" has magnitude -4, because three zeros precede the first
  // significant digit of the fraction.
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  std::int64_t magnitude = 0;  // 10^magnitude <= |value| < 10^(magnitude + 1), before the exponent
  if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<std::int64_t>(whole.size() - first) - 1;
  } else if (const auto frac = fraction.find_first_not_of('0'); frac != std::string_view::npos) {
    magnitude = -static_cast<std::int64_t>(frac) - 1;
  } else {
    return false;  // zero never overflows
  }
  if (exponent.empty()) return magnitude > 0;
  const auto exp = parse_integer_text(exponent);
  if (!exp) return exponent.front() != '-';  // beyond 64 bits: its sign decides
  // The exponent can be anywhere in the 64-bit range, so the sum is made in 128 bits. "0.001e400"
  // gives -3 + 400 = 397, an overflow.
  return static_cast<__int128>(magnitude) + *exp > 0;
}

// Runs `test` on the text of `id`; an id that yields no text fails every test built on this.
template <class Test>
bool with_token(const StringTable& table, StringId id, Test&& test) {
  return string_table::with_text(table, id, std::forward<Test>(test)).value_or(false);
}

// Keeps a missing text apart from a failed test, for callers that must not treat the two alike.
template <class Test>
TokenAnswer with_token_answer(const StringTable& table, StringId id, Test&& test) {
  const auto answer = string_table::with_text(table, id, std::forward<Test>(test));
  if (!answer) return TokenAnswer::Unresolvable;
  return *answer ? TokenAnswer::Yes : TokenAnswer::No;
}


}  // namespace

// Takes an optional sign and at least one digit, nothing else: "+7" gives 7, while "", "-", "+-7",
// "1.0" and values beyond 64 bits give no result.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  // from_chars reads the '-' itself (so the most negative value parses); it never sees a '+'.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The sign is taken off first, since `from_chars` refuses '+', and put back at the end. The form
// is then checked by hand: "5", "5." and ".5e3" pass, while ".", "1e" and "1.2.3" do not.
std::optional<double> parse_float_text(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped for this value. Every comparison with it is false, so the range checks
  // further down refuse it.
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] with at least one digit, then an optional exponent.
  std::size_t i = 0;
  std::size_t digit_count = 0;
  bool seen_point = false;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c)) {
      ++digit_count;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digit_count == 0) return std::nullopt;
  const std::string_view mantissa = body.substr(0, i);
  std::string_view exponent;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    exponent = body.substr(i + 1);
    std::string_view exp_digits = exponent;
    if (!exp_digits.empty() && (exp_digits.front() == '+' || exp_digits.front() == '-')) exp_digits.remove_prefix(1);
    if (exp_digits.empty() || !all_digits(exp_digits)) return std::nullopt;
  }

  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // `from_chars` leaves `value` untouched when the number does not fit and does not tell which way
  // it failed. "1e999" becomes infinity and "1e-999" becomes 0.
  if (ec == std::errc::result_out_of_range) {
    value = decimal_overflows(mantissa, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Removes one pair of quotes, and only when both are there; a lone quote character stays as it is.
// The result points into the caller's text.
std::string_view strip_quotes(std::string_view text) noexcept {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// "$$" counts anywhere in the text, while '@' and '[' count only as the first character after an
// opening quote. A text such as "$X$" is not matched here.
bool is_dynamic_value(std::string_view text) noexcept {
  const std::string_view t = strip_quotes(text);
  if (t.empty()) return false;
  if (t.front() == '@') return true;
  if (t.find("$$") != std::string_view::npos) return true;
  return t.front() == '[';
}

// Both bounds are inclusive, and the 64-bit value is compared before any narrowing.
bool parse_int_in_range(std::string_view text, std::int32_t min, std::int32_t max) noexcept {
  const auto value = parse_integer_text(strip_quotes(text));
  return value && *value >= min && *value <= max;
}

// Checks the form and the integer ranges, not the calendar: "1444.13.40" is accepted, "1444.11" is
// not.
bool is_date(std::string_view text) noexcept {
  std::string_view parts[3];
  if (split_dots(text, parts) != 3) return false;
  return is_year_text(parts[0]) && is_date_part_text(parts[1]) && is_date_part_text(parts[2]);
}

// A fourth part is optional, so every text that passes `is_date` passes here as well.
bool is_datetime(std::string_view text) noexcept {
  std::string_view parts[4];
  const std::size_t count = split_dots(text, parts);
  if (count == 3) return is_date(text);
  if (count != 4) return false;
  return is_year_text(parts[0]) && is_date_part_text(parts[1]) && is_date_part_text(parts[2]) &&
         is_date_part_text(parts[3]);
}

// Counts the decimal places a number needs once trailing zeros and the exponent are taken into
// account. "1.250" gives 3 - 1 - 0 = 2, "1.5e-3" gives 1 - 0 + 3 = 4, and "100" gives 0 - 2, which
// is raised to 0.
std::uint64_t number_form(std::string_view text) noexcept {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::string_view exponent_text = e == std::string_view::npos ? std::string_view("0") : text.substr(e + 1);
  std::int64_t exponent = 0;
  if (const auto parsed = parse_integer_text(exponent_text)) {
    exponent = *parsed;
  } else {
    // An exponent beyond 64 bits saturates in the direction of its sign, so the result still ends
    // up very large or 0.
    exponent = !exponent_text.empty() && exponent_text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                                                      : std::numeric_limits<std::int64_t>::max();
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t fraction_length = point == std::string_view::npos ? 0 : mantissa.size() - point - 1;

  std::size_t digits = 0;
  std::size_t trailing_zeros = 0;
  for (const char c : mantissa) {
    if (!is_digit(c)) continue;
    ++digits;
    // Any other digit restarts the count, so only the zeros at the end remain. The point is
    // skipped: "10.0" has two trailing zeros.
    trailing_zeros = c == '0' ? trailing_zeros + 1 : 0;
  }
  if (digits == trailing_zeros) return 0;  // no digit, or only zeros

  // Subtracting the lowest 64-bit exponent would overflow 64 bits, hence the wider type.
  const __int128 result = static_cast<__int128>(fraction_length) - static_cast<__int128>(trailing_zeros) -
                          static_cast<__int128>(exponent);
  if (result <= 0) return 0;
  if (result >= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(result);
}

// An enum that is unknown or has no values gives nothing to check against, so the text is
// accepted. The last test does not look at the text: if `enum_has_at_value` holds for the enum,
// every text passes.
bool value_in_named_enum(const rules::RuleSet& rules, std::string_view enum_name, std::string_view text) {
  const auto it = rules.enum_indices.find(enum_name);
  if (it == rules.enum_indices.end()) return true;
  const std::size_t index = it->second;
  if (rules.enums[index].values.empty()) return true;
  if (rules::enum_contains(rules, index, text)) return true;
  return rules::enum_has_at_value(rules, index);
}

// Only the value loses its quotes; the key is copied unchanged. Both are copies, independent of
// the views passed in.
std::pair<std::string, std::string> split_unquoted_value(std::string_view key, std::string_view value) {
  return {std::string(key), std::string(strip_quotes(value))};
}

// The index is checked before use, so a child from a different entry list cannot read past the
// end. Quotes are ignored on both sides, as is ASCII letter case.
bool node_key_equals(parser::ChildRef child, std::span<const parser::Entry> entries,
                     const StringTable& table, std::string_view text) {
  if (child.kind != parser::ChildKind::Entry || child.index >= entries.size()) return false;
  const std::string_view wanted = strip_quotes(text);
  return with_token(table, entries[child.index].key.exact,
                    [&](std::string_view key) { return ascii_iequals(strip_quotes(key), wanted); });
}

// The result is a view into `buffer`, so it is valid only until the buffer is changed or
// destroyed. Reusing one buffer over many values avoids a new string for each.
std::string_view value_text(const parser::Value& value, const StringTable& table, ValueTextBuffer& buffer) {
  auto assign = [&](std::string_view text) {
    buffer.assign(text.begin(), text.end());
    return std::string_view(buffer.data(), buffer.size());
  };
  auto copy_token = [&](StringId id) {
    // Cleared first, so an id without text gives an empty result and not what the previous call
    // left behind.
    buffer.clear();
    string_table::with_text(table, id, [&](std::string_view text) {
      buffer.assign(text.begin(), text.end());
      return true;
    });
    return std::string_view(buffer.data(), buffer.size());
  };
  switch (parser::value_tag(value)) {
    case parser::ValueTag::Token:
      return copy_token(std::get<parser::Token>(value).text.exact);
    case parser::ValueTag::Quoted:
      return copy_token(std::get<parser::Quoted>(value).text.exact);
    case parser::ValueTag::Float:
      return assign(rules::float_plain_text(std::get<parser::Float>(value).value));
    case parser::ValueTag::Int: {
      char digits[24];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, std::get<parser::Int>(value).value);
      (void)ec;  // 24 bytes hold every signed 64-bit value
      return assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    case parser::ValueTag::Bool:
      return assign(std::get<parser::Bool>(value).value ? "yes" : "no");
    case parser::ValueTag::Block:
      return assign("{...}");
  }
  return assign("");
}

// Copies the text out, because the view would end with the local buffer.
std::string value_to_string(const parser::Value& value, const StringTable& table) {
  ValueTextBuffer buffer;
  return std::string(value_text(value, table, buffer));
}

// Built on the first call, once even with several threads, and kept for the rest of the program,
// so callers may hold the reference. The three entries share one set of options, and the
// "mathexpr" alias stands on both sides of its rule, which lets expressions nest.
const rules::RuleList& math_expr_rules() {
  static const rules::RuleList kRules = [] {
    rules::Options options;
    options.min = 0;
    options.max = std::numeric_limits<std::int32_t>::max();
    options.strict_min = true;
    std::vector<rules::RuleEntry> entries;
    entries.push_back({rules::LeafRule{rules::SpecificField{"value"}, rules::ValueField{rules::vt::MathExpr{}}}, options});
    entries.push_back({rules::LeafRule{rules::SpecificField{"tooltip"}, rules::ScalarField{}}, options});
    entries.push_back({rules::LeafRule{rules::AliasField{"mathexpr"}, rules::AliasField{"mathexpr"}}, options});
    return rules::RuleList(std::move(entries));
  }();
  return kRules;
}

// No value means the id has no text, which differs from an empty string.
std::optional<std::string> token_text(const StringTable& table, StringId id) {
  return string_table::with_text(table, id, [](std::string_view text) { return std::string(text); });
}

// Only the token is stripped of quotes, so `text` has to be given without them. ASCII letter case
// is ignored.
TokenAnswer token_equals_unquoted(const StringTable& table, StringId id, std::string_view text) {
  return with_token_answer(table, id, [&](std::string_view token) { return ascii_iequals(strip_quotes(token), text); });
}

// Quotes are not stripped here: a token made of just two quote characters counts as nonempty.
TokenAnswer token_is_nonempty(const StringTable& table, StringId id) {
  return with_token_answer(table, id, [](std::string_view token) { return !token.empty(); });
}

bool token_is_dynamic_value(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) { return is_dynamic_value(token); });
}

bool token_holds_parameter_reference(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) { return support::paths::holds_parameter_reference(token); });
}

// Only tokens and quoted strings are looked up; for the other kinds of value the answer is false.
bool value_holds_parameter_reference(const parser::Value& value, const StringTable& table) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token_holds_parameter_reference(table, token->text.exact);
  if (const auto* quoted = std::get_if<parser::Quoted>(&value))
    return token_holds_parameter_reference(table, quoted->text.exact);
  return false;
}

// Only an unquoted token can be a marker. "]" closes a block, and "[[name]" or "[[!name]" opens
// one.
ParameterBlockMarker parameter_block_marker(const parser::Value& value, const StringTable& table) {
  const auto* token = std::get_if<parser::Token>(&value);
  if (token == nullptr) return ParameterBlockMarker::None;
  const auto marker = string_table::with_text(table, token->text.exact, [](std::string_view text) {
    if (text == "]") return ParameterBlockMarker::Close;
    if (text.size() < 4 || !text.starts_with("[[") || !text.ends_with(']')) return ParameterBlockMarker::None;
    // Drops two characters in front and one behind: "[[!abc]" has 7, so 4 are kept, "!abc", and
    // the name is "abc". The length test above guarantees at least one character, so `front()` is
    // valid.
    std::string_view name = text.substr(2, text.size() - 3);
    if (name.front() == '!') name.remove_prefix(1);
    // Refuses "[[!]", whose name is empty, and "[[a]]", whose name would be "a]".
    if (name.empty() || name.find_first_of("[]") != std::string_view::npos) return ParameterBlockMarker::None;
    return ParameterBlockMarker::Open;
  });
  return marker.value_or(ParameterBlockMarker::None);
}

bool token_int_in_range(const StringTable& table, StringId id, std::int32_t min, std::int32_t max) {
  return with_token(table, id, [&](std::string_view token) { return parse_int_in_range(token, min, max); });
}

// Text that is not a number fails, and both bounds are inclusive.
bool token_float_in_range(const StringTable& table, StringId id, double min, double max) {
  return with_token(table, id, [&](std::string_view token) {
    const auto value = parse_float_text(strip_quotes(token));
    return value && min <= *value && *value <= max;
  });
}

// An id without text gives false even for an unknown enum, which would accept any text.
bool token_in_enum(const StringTable& table, StringId id, const rules::RuleSet& rules, std::string_view enum_name) {
  return with_token(table, id,
                    [&](std::string_view token) { return value_in_named_enum(rules, enum_name, strip_quotes(token)); });
}

// A final '%' is enough, whatever stands before it; without one, the whole text has to parse as a
// float.
bool token_is_percent(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) {
    const std::string_view t = strip_quotes(token);
    return (!t.empty() && t.back() == '%') || parse_float_text(t).has_value();
  });
}

// The length test comes first, as it also rules out the empty text that `all_hex_digits` would
// accept.
bool token_is_ck2_dna(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) {
    const std::string_view t = strip_quotes(token);
    return t.size() == 32 && all_hex_digits(t);
  });
}

bool token_is_ck2_dna_property(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) {
    const std::string_view t = strip_quotes(token);
    return (t.size() == 32 || t.size() == 8) && all_hex_digits(t);
  });
}

// Refuses only numbers outside the range: text that is not a number passes, unlike in
// `token_float_in_range`. An id without text still gives false.
bool token_number_within(const StringTable& table, StringId id, double min, double max) {
  return with_token(table, id, [&](std::string_view token) {
    const auto value = parse_float_text(strip_quotes(token));
    return !value || (min <= *value && *value <= max);
  });
}

bool token_is_bool(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) {
    const std::string_view t = strip_quotes(token);
    return ascii_iequals(t, "yes") || ascii_iequals(t, "no");
  });
}

// Quotes are stripped here because `is_date` does not do it; a quote left in place would make the
// first part fail.
bool token_is_date(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) { return is_date(strip_quotes(token)); });
}

bool token_is_datetime(const StringTable& table, StringId id) {
  return with_token(table, id, [](std::string_view token) { return is_datetime(strip_quotes(token)); });
}

}  // namespace qelvok::validation::common
