#pragma once
// The field type parser: the small type expression of a rules-file key or value (int,
// float[0.0..1.0], <type>, enum[name], scope[name], alias_name[category], a literal word, ...)
// becomes a `Field`. It never fails: an unrecognised text is a literal (`SpecificField`).
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "rules/model.hpp"

namespace qelvok::rules {

Field parse_field(std::string_view text);

// Bounds of the variable and value fields: a bad bound takes its own default.
std::pair<double, double> parse_float_range(std::string_view text);
std::pair<double, double> parse_int_range(std::string_view text);
// "inf", "-inf", or an optionally signed decimal within the 32-bit range.
std::optional<std::int32_t> parse_int_bound(std::string_view text);

}  // namespace qelvok::rules
