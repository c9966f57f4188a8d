#pragma once
// The small text tests behind every value check: whether a scalar fits a value kind of the
// rules (integer and float ranges, percent, yes/no, date, date-time, the DNA forms, enum
// membership), whether it is a dynamic value the checks leave alone, how many decimal places a
// number needs, the text of a value as messages show it, and key comparisons.
//
// All are pure functions of their arguments and of the string table and rule set they read.
// They run for every scalar of every validated file, so the common case allocates nothing:
// token tests read the text in place under the string table's lock and never copy it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::validation::common {

using string_table::StringId;
using string_table::StringTable;

// ---------------------------------------------------------------------------------------------
// Number grammars. None allows blanks, digit separators or hexadecimal.

// An optional '+' or '-', then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept;

// An optional '+' or '-', then "inf", "infinity" or "nan" (any ASCII case), or a decimal: digits
// with at most one '.' and at least one digit, then optionally 'e'/'E', an optional sign and
// digits. The value is the nearest double (out-of-range magnitudes become infinity or zero).
std::optional<double> parse_float_text(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Text tests

// The text without one pair of surrounding double quotes (a view into the same bytes).
std::string_view strip_quotes(std::string_view text) noexcept;

// A value the checks leave alone: unquoted, it begins with '@' or '[', or holds "$$".
bool is_dynamic_value(std::string_view text) noexcept;

// The unquoted text is an integer text with min <= value <= max.
bool parse_int_in_range(std::string_view text, std::int32_t min, std::int32_t max) noexcept;

// year.month.day: a signed 32-bit year, then two parts of an optional '+' and digits within the
// unsigned 32-bit range. No calendar test ("1444.13.40" is a date). Used unchanged (no unquoting).
bool is_date(std::string_view text) noexcept;

// A date, or a date with a fourth (hour) part of the same form as month and day.
bool is_datetime(std::string_view text) noexcept;

// The number of significant decimal places of a number text (trailing zeros and the exponent
// taken into account), clamped at 0.
std::uint64_t number_form(std::string_view text) noexcept;

// Whether the text is a value of the named enum (ASCII case ignored). An enum the rules do not
// define, an enum without values and an enum with an '@' value accept every text.
bool value_in_named_enum(const rules::RuleSet& rules, std::string_view enum_name, std::string_view text);

// Owned copies of the key and of the unquoted value.
std::pair<std::string, std::string> split_unquoted_value(std::string_view key, std::string_view value);

// Whether the child is an entry whose unquoted key equals the unquoted text, ASCII case ignored.
// False for bare values and comments, and when the key's id does not resolve.
bool node_key_equals(parser::ChildRef child, std::span<const parser::Entry> entries,
                     const StringTable& table, std::string_view text);

// The text of a value as messages show it: floats in plain form ("1", "-0", "0.5"), integers in
// decimal, "yes"/"no", "{...}" for a block, tokens and quoted strings exactly as stored (quotes
// kept), or the empty text when the token's id does not resolve.
std::string value_to_string(const parser::Value& value, const StringTable& table);

// The rule list of math-expression blocks: value = <math expression>, tooltip = <scalar> and
// alias_name[mathexpr] = alias_match_left[mathexpr], each optional and repeatable. Built once,
// shared read-only.
const rules::RuleList& math_expr_rules();

// ---------------------------------------------------------------------------------------------
// Token tests: each reads the text of a token's exact id in place. A token whose id does not
// resolve (its overlay is gone) gives the answer named with each test.

enum class TokenAnswer : std::uint8_t { No, Yes, Unresolvable };

// An owned copy of the whole text; none when unresolvable.
std::optional<std::string> token_text(const StringTable& table, StringId id);
// The token's unquoted text equals `text` (unchanged), ASCII case ignored.
TokenAnswer token_equals_unquoted(const StringTable& table, StringId id, std::string_view text);
// The whole text is not empty.
TokenAnswer token_is_nonempty(const StringTable& table, StringId id);

// The rest answer false when unresolvable.
bool token_is_dynamic_value(const StringTable& table, StringId id);
// The text holds a parameter reference ("$NAME$", `support::paths::holds_parameter_reference`):
// a value the game fills in at each call of the scripted effect or trigger that writes it, so
// no value check judges it.
bool token_holds_parameter_reference(const StringTable& table, StringId id);
// The same for a value: a token or quoted text holding a parameter reference.
bool value_holds_parameter_reference(const parser::Value& value, const StringTable& table);

// The bare values that bound a conditional parameter block of a scripted effect or trigger: the
// opening `[[NAME]` (or `[[!NAME]`, used when the parameter is not given), with a name holding no
// square bracket, and the closing `]`. What stands between them is script like any other. The
// parser gives a marker written against its text (`[[p]key = value]`, `[[RE]]`) as such a bare
// value too.
enum class ParameterBlockMarker : std::uint8_t { None, Open, Close };
ParameterBlockMarker parameter_block_marker(const parser::Value& value, const StringTable& table);
bool token_int_in_range(const StringTable& table, StringId id, std::int32_t min, std::int32_t max);
// A float text with min <= value <= max (NaN fails).
bool token_float_in_range(const StringTable& table, StringId id, double min, double max);
bool token_in_enum(const StringTable& table, StringId id, const rules::RuleSet& rules,
                   std::string_view enum_name);
// Ends in '%' (what precedes it is not examined), or is a float text.
bool token_is_percent(const StringTable& table, StringId id);
// Exactly 32 hexadecimal digits.
bool token_is_ck2_dna(const StringTable& table, StringId id);
// Exactly 32 or exactly 8 hexadecimal digits.
bool token_is_ck2_dna_property(const StringTable& table, StringId id);
// Not a float text, or a float text with min <= value <= max.
bool token_number_within(const StringTable& table, StringId id, double min, double max);
// "yes" or "no", ASCII case ignored.
bool token_is_bool(const StringTable& table, StringId id);
bool token_is_date(const StringTable& table, StringId id);
bool token_is_datetime(const StringTable& table, StringId id);

// ---------------------------------------------------------------------------------------------
// Value-text steps: compute the text of a value as `value_to_string` does and run a check on
// it, returning the check's result. A token's text is copied into a buffer of 64 inline bytes
// (the heap only for longer texts), so the check runs without the string table's lock held.

using ValueTextBuffer = boost::container::small_vector<char, 64>;

// Fills `buffer` with the value's text and returns a view of it.
std::string_view value_text(const parser::Value& value, const StringTable& table, ValueTextBuffer& buffer);

template <class Check>
decltype(auto) with_value_text(const parser::Value& value, const StringTable& table, Check&& check) {
  ValueTextBuffer buffer;
  return std::forward<Check>(check)(value_text(value, table, buffer));
}

// The three uses of leaf validation: file paths, variable values and scope targets.
template <class Check>
decltype(auto) with_value_text_filepath(const parser::Value& value, const StringTable& table, Check&& check) {
  return with_value_text(value, table, std::forward<Check>(check));
}
template <class Check>
decltype(auto) with_value_text_variable(const parser::Value& value, const StringTable& table, Check&& check) {
  return with_value_text(value, table, std::forward<Check>(check));
}
template <class Check>
decltype(auto) with_value_text_scope_target(const parser::Value& value, const StringTable& table,
                                            Check&& check) {
  return with_value_text(value, table, std::forward<Check>(check));
}

}  // namespace qelvok::validation::common
