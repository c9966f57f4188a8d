#pragma once
// One-line descriptions of rule fields, value kinds and type references, as messages show them:
// `ValueField(Enum("scripted_effect_params"))`, `Int { min: 0, max: 100 }`,
// `Float { min: 1e-5, max: 0.5 }`, `FilepathField { prefix: Some("gfx/"), extension: None }`.
// Texts are quoted and escaped, floats written in their debug form ("1.0", "1e20", "-0.0").
#include <string>
#include <string_view>

#include "rules/model.hpp"

namespace qelvok::validation::rule_core::describe {

// Appending writers (the `fmt` of each rule-model type).
void fmt(std::string& out, const rules::Field& field);
void fmt(std::string& out, const rules::ValueType& value);
void fmt(std::string& out, const rules::TypeRef& ref);

// The description as a new text.
std::string description(const rules::Field& field);
std::string description(const rules::ValueType& value);
std::string description(const rules::TypeRef& ref);

// A text in double quotes with escapes: backslash and double quote escaped, tab, carriage
// return, line feed and NUL as \t \r \n \0, non-printable and grapheme-extending characters as
// \u{hex}; everything else, the single quote included, unchanged.
void write_escaped_text(std::string& out, std::string_view text);

}  // namespace qelvok::validation::rule_core::describe
