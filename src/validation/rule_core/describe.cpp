/*
 * Renders rule-model variants as text by appending to a string the caller owns. Each fmt overload
 * hands its variant to a visitor struct with one call operator per alternative, and those
 * operators call fmt again for a nested value kind, type reference or wrapped field, so a nested
 * description grows in place inside the outer one. Names and other texts taken from the rules pass
 * through write_escaped_text. The description functions run the same writers on an empty string
 * and return it; nothing is kept between calls.
 */
#include "validation/rule_core/describe.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "rules/text_escape.hpp"
#include "rules/text_form.hpp"
#include "support/unicode.hpp"

namespace qelvok::validation::rule_core::describe {

namespace {

namespace uc = support::unicode;

// Grapheme-extending characters such as the combining acute accent U+0301 are escaped even when
// printable, because written raw they would attach to the character or quote in front of them.
bool needs_unicode_escape(char32_t c) {
  return !rules::is_printable(c) || uc::is_grapheme_extend(c);
}

// Writes `Name { a: .., b: .. }` one field at a time.
class Record {
 public:
  // The record keeps a reference to the target, so the string must outlive it.
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Writes the separator and the label, then hands back the target for the caller to append the
  // value to. That value must be complete before the next call, because the comma is written in
  // front of the later field, not after this one.
  std::string& field(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    return out_;
  }
  // The closing brace comes from the destructor, so the text is complete only when the record
  // leaves its scope; in the writers below that is the end of the call operator.
  ~Record() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_flag(std::string& out, bool flag) { out += flag ? "true" : "false"; }
void write_float(std::string& out, double value) { out += rules::float_text_form(value); }

// Works for a type that tests as a bool and dereferences to a text. An empty optional gives None,
// while a present but empty text gives Some(""), so the two stay distinguishable.
template <class Optional>
void write_optional_text(std::string& out, const Optional& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  write_escaped_text(out, *text);
  out += ')';
}

// For example, the name IconField with the text a"b gives IconField("a\"b").
void write_unnamed(std::string& out, std::string_view name, std::string_view text) {
  out += name;
  out += '(';
  write_escaped_text(out, text);
  out += ')';
}

// std::visit needs a callable for every alternative, so one added to rules::Field must get an
// operator here before this compiles.
struct FieldWriter {
  std::string& out;

  void operator()(const rules::ValueField& f) const {
    out += "ValueField(";
    // Goes through the ValueType overload into the same string, so a boolean kind comes out as
    // ValueField(Bool).
    fmt(out, f.value);
    out += ')';
  }
  void operator()(const rules::SpecificField& f) const { write_unnamed(out, "SpecificField", f.text); }
  void operator()(const rules::ScalarField&) const { out += "ScalarField"; }
  void operator()(const rules::TypeField& f) const {
    out += "TypeField(";
    fmt(out, f.type);
    out += ')';
  }
  void operator()(const rules::ScopeField& f) const {
    out += "ScopeField([";
    // The separator precedes all elements but the first: scopes a and b give ScopeField(["a",
    // "b"]), and an empty list gives ScopeField([]).
    for (std::size_t i = 0; i < f.scopes.size(); ++i) {
      if (i > 0) out += ", ";
      write_escaped_text(out, f.scopes[i]);
    }
    out += "])";
  }
  void operator()(const rules::LocalisationField& f) const {
    Record r(out, "LocalisationField");
    write_flag(r.field("synced"), f.synced);
    write_flag(r.field("is_inline"), f.is_inline);
  }
  void operator()(const rules::FilepathField& f) const {
    Record r(out, "FilepathField");
    write_optional_text(r.field("prefix"), f.prefix);
    write_optional_text(r.field("extension"), f.extension);
  }
  void operator()(const rules::IconField& f) const { write_unnamed(out, "IconField", f.text); }
  void operator()(const rules::AliasValueKeysField& f) const { write_unnamed(out, "AliasValueKeysField", f.category); }
  void operator()(const rules::AliasField& f) const { write_unnamed(out, "AliasField", f.category); }
  void operator()(const rules::SingleAliasField& f) const { write_unnamed(out, "SingleAliasField", f.name); }
  void operator()(const rules::VariableSetField& f) const { write_unnamed(out, "VariableSetField", f.name); }
  void operator()(const rules::VariableGetField& f) const { write_unnamed(out, "VariableGetField", f.name); }
  void operator()(const rules::VariableField& f) const {
    Record r(out, "VariableField");
    write_flag(r.field("is_int"), f.is_int);
    write_flag(r.field("is_32bit"), f.is_32bit);
    write_float(r.field("min"), f.min);
    write_float(r.field("max"), f.max);
  }
  void operator()(const rules::ValueScopeMarkerField& f) const {
    Record r(out, "ValueScopeMarkerField");
    write_flag(r.field("is_int"), f.is_int);
    write_float(r.field("min"), f.min);
    write_float(r.field("max"), f.max);
  }
  void operator()(const rules::ValueScopeField& f) const {
    Record r(out, "ValueScopeField");
    write_flag(r.field("is_int"), f.is_int);
    write_float(r.field("min"), f.min);
    write_float(r.field("max"), f.max);
  }
  void operator()(const rules::MarkerField& f) const {
    out += f.kind == rules::MarkerKind::ColourField ? "MarkerField(ColourField)" : "MarkerField(IrCountryTag)";
  }
  void operator()(const rules::IgnoreMarkerField&) const { out += "IgnoreMarkerField"; }
  void operator()(const rules::IgnoreField& f) const {
    out += "IgnoreField(";
    // The wrapped description lands between the parentheses of this one.
    fmt(out, f.inner.get());
    out += ')';
  }
};

struct ValueTypeWriter {
  std::string& out;

  void operator()(const rules::vt::Enum& v) const { write_unnamed(out, "Enum", v.name); }
  void operator()(const rules::vt::Float& v) const {
    Record r(out, "Float");
    write_float(r.field("min"), v.min);
    write_float(r.field("max"), v.max);
  }
  void operator()(const rules::vt::Bool&) const { out += "Bool"; }
  void operator()(const rules::vt::Int& v) const {
    Record r(out, "Int");
    // Integer bounds use std::to_string and so carry no decimal point, unlike the float bounds
    // above: 0 here, 0.0 there.
    r.field("min") += std::to_string(v.min);
    r.field("max") += std::to_string(v.max);
  }
  void operator()(const rules::vt::Percent&) const { out += "Percent"; }
  void operator()(const rules::vt::Date&) const { out += "Date"; }
  void operator()(const rules::vt::DateTime&) const { out += "DateTime"; }
  void operator()(const rules::vt::Ck2Dna&) const { out += "Ck2Dna"; }
  void operator()(const rules::vt::Ck2DnaProperty&) const { out += "Ck2DnaProperty"; }
  void operator()(const rules::vt::IrFamilyName&) const { out += "IrFamilyName"; }
  void operator()(const rules::vt::StlNameFormat& v) const { write_unnamed(out, "StlNameFormat", v.text); }
  void operator()(const rules::vt::MathExpr&) const { out += "MathExpr"; }
};

struct TypeRefWriter {
  std::string& out;

  void operator()(const rules::type_ref::Simple& t) const { write_unnamed(out, "Simple", t.name); }
  void operator()(const rules::type_ref::Complex& t) const {
    Record r(out, "Complex");
    write_escaped_text(r.field("prefix"), t.prefix);
    write_escaped_text(r.field("name"), t.name);
    write_escaped_text(r.field("suffix"), t.suffix);
  }
};

}  // namespace

void write_escaped_text(std::string& out, std::string_view text) {
  out += '"';
  // The loop header has no increment because characters differ in byte length; the step is taken
  // at the end of the body.
  for (std::size_t i = 0; i < text.size();) {
    const auto d = uc::decode_utf8(text, i);
    const char32_t c = d.code_point;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // Bytes that are not UTF-8 (texts are UTF-8 by construction) print as U+FFFD's escape.
        if ((c == 0xFFFD && d.length == 1) || needs_unicode_escape(c)) {
          // Large enough for any 32-bit value: four fixed characters, at most eight hex digits and
          // the terminator make 13 bytes.
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          // Copies the original bytes instead of encoding the code point again. A real U+FFFD in
          // the text is three bytes long, so the length test above does not mistake it for a
          // decoding failure.
          out.append(text.substr(i, d.length));
        }
    }
    i += d.length;
  }
  out += '"';
}

// The visitor holds only a reference to the target, so a temporary one per call is enough, and
// text already in the target is kept.
void fmt(std::string& out, const rules::Field& field) { std::visit(FieldWriter{out}, field); }
void fmt(std::string& out, const rules::ValueType& value) { std::visit(ValueTypeWriter{out}, value); }
void fmt(std::string& out, const rules::TypeRef& ref) { std::visit(TypeRefWriter{out}, ref); }

std::string description(const rules::Field& field) {
  std::string out;
  fmt(out, field);
  return out;
}
std::string description(const rules::ValueType& value) {
  std::string out;
  fmt(out, value);
  return out;
}
std::string description(const rules::TypeRef& ref) {
  std::string out;
  fmt(out, ref);
  return out;
}

}  // namespace qelvok::validation::rule_core::describe
