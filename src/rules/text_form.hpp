#pragma once
// The canonical one-line text form of every rule-model value. It is printed and hashed by
// the base-game cache fingerprint, so it must not change between builds: records print as
// `Name { field: value, ... }`, variants with one payload as `Name(payload)`, texts quoted
// and escaped, optionals as `None` / `Some(..)`, floats as the shortest round-trip decimal.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/model.hpp"

namespace qelvok::rules {

// Appending writers; `text_form` below returns the same text as a new string.
void write_text_form(std::string& out, std::string_view text);  // a quoted, escaped text
void write_text_form(std::string& out, const std::string& text);
void write_text_form(std::string& out, const SharedText& text);
void write_text_form(std::string& out, bool flag);
void write_text_form(std::string& out, std::int32_t number);
void write_text_form(std::string& out, double number);
void write_text_form(std::string& out, RuleSeverity severity);
void write_text_form(std::string& out, const ReferenceLabel& label);
void write_text_form(std::string& out, const ReplaceScopes& scopes);
void write_text_form(std::string& out, const Options& options);
void write_text_form(std::string& out, const ValueType& value);
void write_text_form(std::string& out, const TypeRef& ref);
void write_text_form(std::string& out, MarkerKind kind);
void write_text_form(std::string& out, const Field& field);
void write_text_form(std::string& out, const Rule& rule);
void write_text_form(std::string& out, const RuleEntry& entry);
void write_text_form(std::string& out, const RuleList& list);
void write_text_form(std::string& out, const std::vector<RuleEntry>& list);
void write_text_form(std::string& out, const ComplexEnumNameTree& tree);
void write_text_form(std::string& out, const NameTreeEntry& entry);
void write_text_form(std::string& out, const PathOptions& options);
void write_text_form(std::string& out, const SkipRootKey& key);
void write_text_form(std::string& out, const TypeKeyFilter& filter);
void write_text_form(std::string& out, const TypeLocalisation& loc);
void write_text_form(std::string& out, const TypeModifier& modifier);
void write_text_form(std::string& out, const SubtypeDefinition& subtype);
void write_text_form(std::string& out, const TypeDefinition& type);
void write_text_form(std::string& out, const EnumDef& def);
void write_text_form(std::string& out, const ComplexEnumDef& def);
void write_text_form(std::string& out, RootRuleKind kind);
void write_text_form(std::string& out, const RootRule& rule);
void write_text_form(std::string& out, const AliasDef& def);
void write_text_form(std::string& out, const SingleAliasDef& def);
void write_text_form(std::string& out, const ModifierDef& def);
void write_text_form(std::string& out, const ScopeDef& def);
void write_text_form(std::string& out, const LinkDef& def);
void write_text_form(std::string& out, const std::vector<std::string>& texts);

// None, or Some(value).
template <class T>
void write_text_form(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  write_text_form(out, *value);
  out += ')';
}

template <class T>
void write_text_form(std::string& out, const SharedOptional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  write_text_form(out, *value);
  out += ')';
}

// [a, b, ...] for a list of any printable type.
template <class T>
void write_text_form(std::string& out, const std::vector<T>& items) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ", ";
    first = false;
    write_text_form(out, item);
  }
  out += ']';
}

template <class T>
std::string text_form(const T& value) {
  std::string out;
  write_text_form(out, value);
  return out;
}
inline std::string text_form(std::string_view text) {
  std::string out;
  write_text_form(out, text);
  return out;
}
inline std::string text_form(const char* text) { return text_form(std::string_view(text)); }

// A 64-bit float as the text form prints it: shortest round trip, scientific when the
// magnitude is at least 1e16 or below 1e-4 (and not zero), else plain with at least one
// digit after the point; "-0.0", "inf", "-inf", "NaN".
std::string float_text_form(double number);

// A 64-bit float as shortest round-trip digits laid out without exponent and without a
// trailing ".0" ("1", "0.25", "100000000000000000000", "-0"); "inf", "-inf", "NaN".
std::string float_plain_text(double number);

}  // namespace qelvok::rules
