/*
 * Renders the rule model as one line of text, with a write_text_form overload per model type that
 * appends to the caller's string. Composite types hand their members to RecordWriter, write_list
 * or write_optional, which call write_text_form again, so the output nests the way the model does.
 * Variants are written under the name of the alternative they hold. Floating-point numbers pass
 * through shortest_digits, which finds the fewest digits that read back to the same value. Member
 * names and their order are spelled out by hand here, so changing a chain changes the text.
 */
#include "rules/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "rules/text_escape.hpp"

namespace qelvok::rules {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2...dn * 10^(exp10 + 1),
// i.e. d1 sits at the 10^exp10 place. `number` is finite and not zero.
void shortest_digits(double number, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision argument, to_chars gives the shortest form that round-trips: 1500 becomes
  // "1.5e+03". The sign is dropped here because the callers write it themselves. A double needs at
  // most 17 digits plus point and exponent, so the buffer cannot run out and the error code is not
  // looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(number), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  digits.clear();
  // Dropping the point leaves the bare digits: "1.5" becomes "15".
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exp10 = 0;
  std::string_view ex = text.substr(e + 1);
  bool neg = false;
  // to_chars writes a sign on the exponent in this format, but from_chars does not accept a
  // leading plus, so the sign is taken off by hand. For "+03" the rest parses as 3; for "-05" it
  // parses as 5 and is negated below.
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    neg = ex[0] == '-';
    ex.remove_prefix(1);
  }
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  if (neg) exp10 = -exp10;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Plain layout of digits with the first digit at the 10^exp10 place.
void write_plain(std::string& out, const std::string& digits, int exp10, bool min_one_fraction) {
  const int n = static_cast<int>(digits.size());
  // The value is below one, so zeros fill the places between the point and the first digit. 0.0015
  // has digits "15" and exp10 -3, which gives two zeros and "0.0015".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
    return;
  }
  // Number of digits before the point, at least 1 here since exp10 is not negative.
  const int int_len = exp10 + 1;
  // All digits belong to the integer part. For 1500, digits "15" and exp10 3 give an int_len of 4,
  // so two zeros are added; min_one_fraction then makes it "1500.0".
  if (n <= int_len) {
    out += digits;
    out.append(static_cast<std::size_t>(int_len - n), '0');
    if (min_one_fraction) out += ".0";
  } else {
    // The point falls inside the digits: 12.5 has digits "125" and exp10 1, so two digits go
    // before the point and "5" after it.
    out.append(digits, 0, static_cast<std::size_t>(int_len));
    out += '.';
    out.append(digits, static_cast<std::size_t>(int_len), std::string::npos);
  }
}

// Takes whatever a range-for accepts, and writes "[]" for an empty list. Overloads for std and
// built-in types must be declared above this template, because argument-dependent lookup does not
// search this namespace for them.
template <class List>
void write_list(std::string& out, const List& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    write_text_form(out, item);
  }
  out += ']';
}

// Needs just a bool test and a dereference, so std::optional and SharedOptional share this code.
template <class Optional>
void write_optional(std::string& out, const Optional& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  write_text_form(out, *value);
  out += ')';
}

// Writes `Name { a: .., b: .. }` through a small builder.
class RecordWriter {
 public:
  // The opening is written at once, but the closing brace comes from end() and not from a
  // destructor, so each chain has to finish with end().
  RecordWriter(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // For members whose type has its own write_text_form overload, nested records and variants
  // included.
  template <class T>
  RecordWriter& field(std::string_view name, const T& value) {
    begin(name);
    write_text_form(out_, value);
    return *this;
  }
  // Absent members are still written, as None, so a record shows the same field names whatever is
  // set.
  template <class T>
  RecordWriter& opt(std::string_view name, const std::optional<T>& value) {
    begin(name);
    write_optional(out_, value);
    return *this;
  }
  template <class T>
  RecordWriter& opt(std::string_view name, const SharedOptional<T>& value) {
    begin(name);
    write_optional(out_, value);
    return *this;
  }
  // SharedList converts to a const std::vector<T>&, but template deduction does not look through
  // conversions, so it needs an overload of its own next to the vector one.
  template <class T>
  RecordWriter& list(std::string_view name, const SharedList<T>& value) {
    begin(name);
    write_list(out_, value);
    return *this;
  }
  template <class T>
  RecordWriter& list(std::string_view name, const std::vector<T>& value) {
    begin(name);
    write_list(out_, value);
    return *this;
  }
  void end() { out_ += " }"; }

 private:
  // The separator goes in front of each field but the first, which avoids a trailing comma.
  void begin(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  // Nested writers append to this same string, so a member's text lands between this record's
  // braces. The string must outlive the writer.
  std::string& out_;
  bool first_ = true;
};

// Writes a name with one quoted text as payload, such as Enum("x"). The name is copied unescaped,
// so it should be a fixed identifier.
void write_name_payload(std::string& out, std::string_view name, std::string_view text) {
  out += name;
  out += '(';
  write_text_form(out, text);
  out += ')';
}

}  // namespace

std::string float_text_form(double number) {
  // NaN, the infinities and zero are answered before shortest_digits is called, since that helper
  // needs a finite number other than zero.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0 is
  // written as "-0.0".
  if (std::signbit(number)) out += '-';
  if (number == 0.0) {
    out += "0.0";
    return out;
  }
  std::string digits;
  int exp10 = 0;
  shortest_digits(number, digits, exp10);
  const double mag = std::fabs(number);
  // Very large and very small magnitudes use an exponent, without a plus sign or padding: 1e16
  // gives "1e16" and 0.000015 gives "1.5e-5". The lower bound itself stays plain, so 1e-4 is
  // "0.0001". In the plain branch whole numbers keep a fraction, as in "2.0".
  if (mag >= 1e16 || mag < 1e-4) {
    out += digits[0];
    // A single digit gets no point, hence "1e16" and not "1.e16".
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += std::to_string(exp10);
  } else {
    write_plain(out, digits, exp10, true);
  }
  return out;
}

// Differs from float_text_form in two ways: it does not switch to an exponent at any magnitude,
// and whole numbers get no fraction. 3.0 gives "3", and 1e20 is written out as a 1 with twenty
// zeros.
std::string float_plain_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(number)) out += '-';
  if (number == 0.0) {
    out += '0';
    return out;
  }
  std::string digits;
  int exp10 = 0;
  shortest_digits(number, digits, exp10);
  write_plain(out, digits, exp10, false);
  return out;
}

void write_text_form(std::string& out, std::string_view text) { write_quoted_text(out, text); }
void write_text_form(std::string& out, const std::string& text) {
  write_quoted_text(out, text);
}
// SharedText converts both to std::string and to std::string_view, so without this overload a call
// would be ambiguous between the two above.
void write_text_form(std::string& out, const SharedText& text) { write_quoted_text(out, text.str()); }
// A bare string literal would choose this overload, because pointer to bool is a standard
// conversion and beats the user-defined one to std::string_view. Literal text must be passed as a
// std::string_view.
void write_text_form(std::string& out, bool flag) { out += flag ? "true" : "false"; }
void write_text_form(std::string& out, std::int32_t number) { out += std::to_string(number); }
void write_text_form(std::string& out, double number) { out += float_text_form(number); }

void write_text_form(std::string& out, RuleSeverity severity) {
  // There is no default case: a value outside the four listed appends nothing.
  switch (severity) {
    case RuleSeverity::Error: out += "Error"; break;
    case RuleSeverity::Warning: out += "Warning"; break;
    case RuleSeverity::Information: out += "Information"; break;
    case RuleSeverity::Hint: out += "Hint"; break;
  }
}

// The direction becomes the name and the label its quoted payload, as in Outgoing("x").
void write_text_form(std::string& out, const ReferenceLabel& label) {
  write_name_payload(out, label.is_outgoing() ? "Outgoing" : "Incoming", label.label());
}

void write_text_form(std::string& out, const ReplaceScopes& scopes) {
  // The writer is a temporary that lives until the end of this statement, so the reference each
  // call returns stays valid along the chain. The member this_ is written as "this", a name C++
  // reserves.
  RecordWriter(out, "ReplaceScopes")
      .opt("root", scopes.root)
      .opt("this", scopes.this_)
      .list("froms", scopes.froms)
      .list("prevs", scopes.prevs)
      .end();
}

// Unset members show up as None or [], so two Options texts can be compared field by field.
void write_text_form(std::string& out, const Options& o) {
  RecordWriter(out, "Options")
      .field("min", o.min)
      .field("max", o.max)
      .field("strict_min", o.strict_min)
      .field("leafvalue", o.leafvalue)
      .opt("description", o.description)
      .opt("push_scope", o.push_scope)
      .opt("replace_scopes", o.replace_scopes)
      .opt("severity", o.severity)
      .list("required_scopes", o.required_scopes)
      .field("comparison", o.comparison)
      .opt("reference_details", o.reference_details)
      .opt("error_if_only_match", o.error_if_only_match)
      .opt("default_bool", o.default_bool)
      .end();
}

void write_text_form(std::string& out, const ValueType& value) {
  // The branch is chosen at compile time for each alternative. Those without data write a bare
  // name, those with one text write Name("text"), and ranges are written as records with min and
  // max.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, vt::Enum>) {
          write_name_payload(out, "Enum", v.name);
        } else if constexpr (std::is_same_v<T, vt::Float>) {
          RecordWriter(out, "Float").field("min", v.min).field("max", v.max).end();
        } else if constexpr (std::is_same_v<T, vt::Bool>) {
          out += "Bool";
        } else if constexpr (std::is_same_v<T, vt::Int>) {
          RecordWriter(out, "Int").field("min", v.min).field("max", v.max).end();
        } else if constexpr (std::is_same_v<T, vt::Percent>) {
          out += "Percent";
        } else if constexpr (std::is_same_v<T, vt::Date>) {
          out += "Date";
        } else if constexpr (std::is_same_v<T, vt::DateTime>) {
          out += "DateTime";
        } else if constexpr (std::is_same_v<T, vt::Ck2Dna>) {
          out += "Ck2Dna";
        } else if constexpr (std::is_same_v<T, vt::Ck2DnaProperty>) {
          out += "Ck2DnaProperty";
        } else if constexpr (std::is_same_v<T, vt::IrFamilyName>) {
          out += "IrFamilyName";
        } else if constexpr (std::is_same_v<T, vt::StlNameFormat>) {
          write_name_payload(out, "StlNameFormat", v.text);
        } else {
          // The last branch takes whatever is left, so this check stops the build when a new
          // alternative has no branch, instead of letting it be written as MathExpr.
          static_assert(std::is_same_v<T, vt::MathExpr>);
          out += "MathExpr";
        }
      },
      static_cast<const ValueType::variant&>(value));
}

void write_text_form(std::string& out, const TypeRef& ref) {
  if (const auto* s = std::get_if<type_ref::Simple>(&ref)) {
    write_name_payload(out, "Simple", s->name);
  } else {
    // std::get throws std::bad_variant_access when the value is not Complex, so a further
    // alternative would need its own branch above.
    const auto& c = std::get<type_ref::Complex>(ref);
    RecordWriter(out, "Complex")
        .field("prefix", c.prefix)
        .field("name", c.name)
        .field("suffix", c.suffix)
        .end();
  }
}

void write_text_form(std::string& out, MarkerKind kind) {
  // Every kind other than ColourField is written as IrCountryTag, so a new kind needs a case of
  // its own.
  out += kind == MarkerKind::ColourField ? "ColourField" : "IrCountryTag";
}

void write_text_form(std::string& out, const Field& field) {
  // Same pattern as for ValueType. Several alternatives carry one text and differ in the written
  // name alone, such as VariableSetField("x") and VariableGetField("x"), so the name has to be
  // kept distinct for each.
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, ValueField>) {
          out += "ValueField(";
          write_text_form(out, f.value);
          out += ')';
        } else if constexpr (std::is_same_v<T, SpecificField>) {
          write_name_payload(out, "SpecificField", f.text);
        } else if constexpr (std::is_same_v<T, ScalarField>) {
          out += "ScalarField";
        } else if constexpr (std::is_same_v<T, TypeField>) {
          out += "TypeField(";
          write_text_form(out, f.type);
          out += ')';
        } else if constexpr (std::is_same_v<T, ScopeField>) {
          out += "ScopeField(";
          // Calls write_list directly, giving ScopeField(["a", "b"]).
          write_list(out, f.scopes);
          out += ')';
        } else if constexpr (std::is_same_v<T, LocalisationField>) {
          RecordWriter(out, "LocalisationField")
              .field("synced", f.synced)
              .field("is_inline", f.is_inline)
              .end();
        } else if constexpr (std::is_same_v<T, FilepathField>) {
          RecordWriter(out, "FilepathField")
              .opt("prefix", f.prefix)
              .opt("extension", f.extension)
              .end();
        } else if constexpr (std::is_same_v<T, IconField>) {
          write_name_payload(out, "IconField", f.text);
        } else if constexpr (std::is_same_v<T, AliasValueKeysField>) {
          write_name_payload(out, "AliasValueKeysField", f.category);
        } else if constexpr (std::is_same_v<T, AliasField>) {
          write_name_payload(out, "AliasField", f.category);
        } else if constexpr (std::is_same_v<T, SingleAliasField>) {
          write_name_payload(out, "SingleAliasField", f.name);
        } else if constexpr (std::is_same_v<T, VariableSetField>) {
          write_name_payload(out, "VariableSetField", f.name);
        } else if constexpr (std::is_same_v<T, VariableGetField>) {
          write_name_payload(out, "VariableGetField", f.name);
        } else if constexpr (std::is_same_v<T, VariableField>) {
          RecordWriter(out, "VariableField")
              .field("is_int", f.is_int)
              .field("is_32bit", f.is_32bit)
              .field("min", f.min)
              .field("max", f.max)
              .end();
        } else if constexpr (std::is_same_v<T, ValueScopeMarkerField>) {
          RecordWriter(out, "ValueScopeMarkerField")
              .field("is_int", f.is_int)
              .field("min", f.min)
              .field("max", f.max)
              .end();
        } else if constexpr (std::is_same_v<T, ValueScopeField>) {
          RecordWriter(out, "ValueScopeField")
              .field("is_int", f.is_int)
              .field("min", f.min)
              .field("max", f.max)
              .end();
        } else if constexpr (std::is_same_v<T, MarkerField>) {
          out += "MarkerField(";
          write_text_form(out, f.kind);
          out += ')';
        } else if constexpr (std::is_same_v<T, IgnoreMarkerField>) {
          out += "IgnoreMarkerField";
        } else {
          // Catches an alternative added without a branch, as in the ValueType overload.
          static_assert(std::is_same_v<T, IgnoreField>);
          out += "IgnoreField(";
          // Recurses into the wrapped field, giving for example IgnoreField(ScalarField). `inner`
          // must point to a field, as it is dereferenced directly.
          write_text_form(out, *f.inner);
          out += ')';
        }
      },
      static_cast<const Field::variant&>(field));
}

void write_text_form(std::string& out, const Rule& rule) {
  // Rules are written depth first: a `rules` member goes to a list overload, which writes each
  // RuleEntry, which comes back here for its rule. The recursion is as deep as the rules are
  // nested.
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, NodeRule>) {
          RecordWriter(out, "NodeRule").field("left", r.left).field("rules", r.rules).end();
        } else if constexpr (std::is_same_v<T, LeafRule>) {
          RecordWriter(out, "LeafRule").field("left", r.left).field("right", r.right).end();
        } else if constexpr (std::is_same_v<T, LeafValueRule>) {
          RecordWriter(out, "LeafValueRule").field("right", r.right).end();
        } else if constexpr (std::is_same_v<T, ValueClauseRule>) {
          RecordWriter(out, "ValueClauseRule").field("rules", r.rules).end();
        } else {
          static_assert(std::is_same_v<T, SubtypeRule>);
          RecordWriter(out, "SubtypeRule")
              .field("name", r.name)
              .field("positive", r.positive)
              .field("rules", r.rules)
              .end();
        }
      },
      static_cast<const Rule::variant&>(rule));
}

// Written as an unnamed pair, rule first and options second.
void write_text_form(std::string& out, const RuleEntry& entry) {
  out += '(';
  write_text_form(out, entry.rule);
  out += ", ";
  write_text_form(out, entry.options);
  out += ')';
}

// The list overloads let RecordWriter::field and other direct write_text_form calls take a whole
// list, since those do not go through write_list themselves.
void write_text_form(std::string& out, const RuleList& list) { write_list(out, list); }
void write_text_form(std::string& out, const std::vector<RuleEntry>& list) {
  write_list(out, list);
}
void write_text_form(std::string& out, const std::vector<std::string>& texts) {
  write_list(out, texts);
}

void write_text_form(std::string& out, const ComplexEnumNameTree& tree) {
  // Entries wraps its list, as in Entries([BareName]). The other case is a bare "Empty", which
  // differs from an Entries with no items, written Entries([]).
  if (const auto* e = std::get_if<name_tree::Entries>(&tree)) {
    out += "Entries(";
    write_list(out, e->entries);
    out += ')';
  } else {
    out += "Empty";
  }
}

// An entry that is neither Leaf nor Node is written as BareName, with no payload.
void write_text_form(std::string& out, const NameTreeEntry& entry) {
  if (const auto* l = std::get_if<name_tree::Leaf>(&entry)) {
    RecordWriter(out, "Leaf").field("key", l->key).field("is_name", l->is_name).end();
  } else if (const auto* n = std::get_if<name_tree::Node>(&entry)) {
    RecordWriter(out, "Node").field("key", n->key).field("children", n->children).end();
  } else {
    out += "BareName";
  }
}

// The normalised and folded members are written as stored and not worked out again from the plain
// ones, so a mismatch between them is visible in the text.
void write_text_form(std::string& out, const PathOptions& p) {
  RecordWriter(out, "PathOptions")
      .list("paths", p.paths)
      .list("normalised_paths", p.normalised_paths)
      .opt("path_file", p.path_file)
      .opt("path_extension", p.path_extension)
      .opt("path_file_folded", p.path_file_folded)
      .opt("path_extension_folded", p.path_extension_folded)
      .field("path_strict", p.path_strict)
      .end();
}

void write_text_form(std::string& out, const SkipRootKey& key) {
  if (const auto* s = std::get_if<skip_root_key::Specific>(&key)) {
    write_name_payload(out, "Specific", s->key);
  } else if (const auto* m = std::get_if<skip_root_key::Multiple>(&key)) {
    // The payload is positional, keys first and then the negation flag: Multiple(["a", "b"],
    // true).
    out += "Multiple(";
    write_list(out, m->keys);
    out += ", ";
    write_text_form(out, m->negated);
    out += ')';
  } else {
    out += "Any";
  }
}

void write_text_form(std::string& out, const TypeKeyFilter& f) {
  RecordWriter(out, "TypeKeyFilter").list("keys", f.keys).field("negated", f.negated).end();
}

void write_text_form(std::string& out, const TypeLocalisation& l) {
  RecordWriter(out, "TypeLocalisation")
      .field("key", l.key)
      .field("prefix", l.prefix)
      .field("suffix", l.suffix)
      .opt("explicit_key", l.explicit_key)
      .opt("replace_scopes", l.replace_scopes)
      .field("required", l.required)
      .field("optional", l.optional)
      .field("primary", l.primary)
      .end();
}

// The member explicit_ carries an underscore because `explicit` is a keyword; the text uses the
// plain word.
void write_text_form(std::string& out, const TypeModifier& m) {
  RecordWriter(out, "TypeModifier")
      .field("prefix", m.prefix)
      .field("suffix", m.suffix)
      .field("category", m.category)
      .opt("description", m.description)
      .field("templated", m.templated)
      .field("explicit", m.explicit_)
      .end();
}

// type_key_filter is a list here but an optional in TypeDefinition, so an unset filter reads []
// for a subtype and None for a type.
void write_text_form(std::string& out, const SubtypeDefinition& s) {
  RecordWriter(out, "SubtypeDefinition")
      .field("name", s.name)
      .list("rules", s.rules)
      .opt("type_key_field", s.type_key_field)
      .list("type_key_filter", s.type_key_filter)
      .list("only_if_not", s.only_if_not)
      .opt("display_name", s.display_name)
      .opt("abbreviation", s.abbreviation)
      .opt("starts_with", s.starts_with)
      .opt("push_scope", s.push_scope)
      .list("localisation", s.localisation)
      .list("modifiers", s.modifiers)
      .end();
}

// Subtypes, localisation and modifiers are written in full inside the type, each through its own
// overload, so one definition can give a very long line.
void write_text_form(std::string& out, const TypeDefinition& t) {
  RecordWriter(out, "TypeDefinition")
      .field("name", t.name)
      .field("path_options", t.path_options)
      .opt("name_field", t.name_field)
      .opt("starts_with", t.starts_with)
      .opt("type_key_prefix", t.type_key_prefix)
      .opt("type_key_filter", t.type_key_filter)
      .list("skip_root_key", t.skip_root_key)
      .list("graph_related_types", t.graph_related_types)
      .field("type_per_file", t.type_per_file)
      .field("unique", t.unique)
      .field("should_be_used", t.should_be_used)
      .field("severity_is_warning", t.severity_is_warning)
      .list("subtypes", t.subtypes)
      .list("localisation", t.localisation)
      .list("modifiers", t.modifiers)
      .end();
}

void write_text_form(std::string& out, const EnumDef& e) {
  RecordWriter(out, "EnumDef")
      .field("name", e.name)
      .field("description", e.description)
      .list("values", e.values)
      .end();
}

void write_text_form(std::string& out, const ComplexEnumDef& e) {
  RecordWriter(out, "ComplexEnumDef")
      .field("name", e.name)
      .field("description", e.description)
      .field("path_options", e.path_options)
      .field("name_tree", e.name_tree)
      .field("start_from_root", e.start_from_root)
      .end();
}

// The parameter is unnamed because its value is not looked at: every kind is written as TypeRule.
void write_text_form(std::string& out, RootRuleKind) { out += "TypeRule"; }

void write_text_form(std::string& out, const RootRule& r) {
  RecordWriter(out, "RootRule")
      .field("kind", r.kind)
      .field("key", r.key)
      .field("entry", r.entry)
      .end();
}

// A pair like RuleEntry, with the key in front: (key, entry). The entry is itself written by its
// own overload.
void write_text_form(std::string& out, const AliasDef& a) {
  out += '(';
  write_text_form(out, a.key);
  out += ", ";
  write_text_form(out, a.entry);
  out += ')';
}

void write_text_form(std::string& out, const SingleAliasDef& a) {
  out += '(';
  write_text_form(out, a.name);
  out += ", ";
  write_text_form(out, a.entry);
  out += ')';
}

void write_text_form(std::string& out, const ModifierDef& m) {
  RecordWriter(out, "ModifierDef").field("name", m.name).field("category", m.category).end();
}

// Both lists are written even when empty, for example ScopeDef { name: "a", aliases: [],
// is_subscope_of: ["b"] }.
void write_text_form(std::string& out, const ScopeDef& s) {
  RecordWriter(out, "ScopeDef")
      .field("name", s.name)
      .list("aliases", s.aliases)
      .list("is_subscope_of", s.is_subscope_of)
      .end();
}

// A link with nothing but a name gives None for prefix and output_scope, [] for both lists and
// false for from_data.
void write_text_form(std::string& out, const LinkDef& l) {
  RecordWriter(out, "LinkDef")
      .field("name", l.name)
      .opt("prefix", l.prefix)
      .opt("output_scope", l.output_scope)
      .list("input_scopes", l.input_scopes)
      .list("data_source", l.data_source)
      .field("from_data", l.from_data)
      .end();
}

}  // namespace qelvok::rules
