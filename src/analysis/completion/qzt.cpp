/*
 * Offers snippets for the text of rule files, chosen from fixed tables by where the cursor stands.
 * rules_file_items takes the line up to the cursor and picks one group: rule options in a "##"
 * comment, field types after an "=", or the group that group_for finds for the open blocks.
 * enclosing_keys finds those blocks by scanning the text before the cursor, so unfinished text
 * with unclosed braces works too. snippet_items turns the rows of the group into items, which are
 * then filtered by the typed word and given its edit range.
 */
#include "analysis/completion/qzt.hpp"

#include <array>
#include <optional>

#include "analysis/completion/filter.hpp"
#include "analysis/completion/request.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis::completion::qzt {

namespace {

// Offered after "##". In the insert texts "${1:x}" is a tab stop with default text, "${1|a,b|}" a
// choice and "$0" the final cursor position. The array size is deduced, so a row can be added
// without changing a count.
constexpr std::array kRuleOptionRows = {
    SnippetRow{"cardinality", "cardinality = ${1:0..1}"},
    SnippetRow{"scope", "scope = ${1:any}"},
    SnippetRow{"push_scope", "push_scope = ${1:scope}"},
    SnippetRow{"replace_scope", "replace_scope = { ${1:this} = ${2:scope} }"},
    SnippetRow{"replace_scopes", "replace_scopes = { ${1:this} = ${2:scope} }"},
    SnippetRow{"severity", "severity = ${1|error,warning,information,hint|}"},
    SnippetRow{"required", "required"},
    SnippetRow{"optional", "optional"},
    SnippetRow{"primary", "primary"},
    SnippetRow{"explicit", "explicit"},
    SnippetRow{"default_bool", "default_bool = ${1|yes,no|}"},
    SnippetRow{"outgoingReferenceLabel", "outgoingReferenceLabel = ${1:label}"},
    SnippetRow{"incomingReferenceLabel", "incomingReferenceLabel = ${1:label}"},
    SnippetRow{"error_if_only_match", "error_if_only_match = ${1:message}"},
    SnippetRow{"type_key_filter", "type_key_filter = ${1:key}"},
    SnippetRow{"graph_related_types", "graph_related_types = { ${1:type} }"},
    SnippetRow{"display_name", "display_name = ${1:name}"},
    SnippetRow{"abbreviation", "abbreviation = ${1:name}"},
    SnippetRow{"starts_with", "starts_with = ${1:prefix}"},
    SnippetRow{"only_if_not", "only_if_not = { ${1:subtype} }"},
};

// Offered where no block is open. The first seven rows open the sections that is_special_section
// names. A new section with options of its own needs an entry there and in group_for as well.
constexpr std::array kRuleConstructRows = {
    SnippetRow{"types", "types = {\n\t$0\n}"},
    SnippetRow{"enums", "enums = {\n\t$0\n}"},
    SnippetRow{"values", "values = {\n\t$0\n}"},
    SnippetRow{"scopes", "scopes = {\n\t$0\n}"},
    SnippetRow{"links", "links = {\n\t$0\n}"},
    SnippetRow{"modifiers", "modifiers = {\n\t$0\n}"},
    SnippetRow{"modifier_categories", "modifier_categories = {\n\t$0\n}"},
    SnippetRow{"alias", "alias[${1:category}:${2:name}] = $0"},
    SnippetRow{"single_alias", "single_alias[${1:name}] = $0"},
};

constexpr std::array kTypeConstructRows = {
    SnippetRow{"type", "type[${1:name}] = {\n\t$0\n}"},
};

// Offered directly inside a `type[...]` block. A block nested in it, such as `localisation`, gets
// none of these, because its key is then the innermost one.
constexpr std::array kTypeOptionRows = {
    SnippetRow{"path", "path = \"${1:game/common}\""},
    SnippetRow{"path_file", "path_file = \"${1:file.txt}\""},
    SnippetRow{"path_extension", "path_extension = ${1:txt}"},
    SnippetRow{"path_strict", "path_strict = ${1|yes,no|}"},
    SnippetRow{"name_field", "name_field = \"${1:name}\""},
    SnippetRow{"type_per_file", "type_per_file = ${1|yes,no|}"},
    SnippetRow{"unique", "unique = ${1|yes,no|}"},
    SnippetRow{"skip_root_key", "skip_root_key = ${1:key}"},
    SnippetRow{"type_key_prefix", "type_key_prefix = ${1:prefix}"},
    SnippetRow{"starts_with", "starts_with = ${1:prefix}"},
    SnippetRow{"severity", "severity = warning"},
    SnippetRow{"should_be_used", "should_be_used = ${1|yes,no|}"},
    SnippetRow{"subtype", "subtype[${1:name}] = {\n\t$0\n}"},
    SnippetRow{"localisation", "localisation = {\n\t$0\n}"},
    SnippetRow{"modifiers", "modifiers = {\n\t$0\n}"},
};

constexpr std::array kSubtypeOptionRows = {
    SnippetRow{"type_key_field", "type_key_field = ${1:key}"},
};

constexpr std::array kEnumConstructRows = {
    SnippetRow{"enum", "enum[${1:name}] = { ${2:value} }"},
    SnippetRow{"complex_enum", "complex_enum[${1:name}] = {\n\t$0\n}"},
};

// Offered inside `complex_enum[...]`. A plain `enum[...]` block holds a list of values and gets no
// options.
constexpr std::array kComplexEnumOptionRows = {
    SnippetRow{"path", "path = \"${1:game/common}\""},
    SnippetRow{"path_file", "path_file = \"${1:file.txt}\""},
    SnippetRow{"path_extension", "path_extension = ${1:txt}"},
    SnippetRow{"path_strict", "path_strict = ${1|yes,no|}"},
    SnippetRow{"start_from_root", "start_from_root = ${1|yes,no|}"},
    SnippetRow{"name", "name = {\n\t$0\n}"},
};

constexpr std::array kValueConstructRows = {
    SnippetRow{"value", "value[${1:name}] = { ${2:value} }"},
};

// Offered in blocks below `links`, whatever their own key is, since the keys of links are free
// names.
constexpr std::array kLinkOptionRows = {
    SnippetRow{"output_scope", "output_scope = ${1:scope}"},
    SnippetRow{"input_scopes", "input_scopes = { ${1:scope} }"},
    SnippetRow{"from_data", "from_data = ${1|yes,no|}"},
    SnippetRow{"data_source", "data_source = ${1:type}"},
    SnippetRow{"prefix", "prefix = ${1:prefix}"},
};

constexpr std::array kScopeOptionRows = {
    SnippetRow{"aliases", "aliases = { ${1:alias} }"},
    SnippetRow{"is_subscope_of", "is_subscope_of = { ${1:scope} }"},
};

constexpr std::array kModifierCategoryOptionRows = {
    SnippetRow{"supported_scopes", "supported_scopes = { ${1:scope} }"},
};

// Offered after "=" outside the special sections and inside subtype blocks. A label describes the
// form and may differ from what is inserted: "int range" inserts "int[min..max]" with two tab
// stops.
constexpr std::array kFieldTypeRows = {
    SnippetRow{"scalar", "scalar"},
    SnippetRow{"bool", "bool"},
    SnippetRow{"int", "int"},
    SnippetRow{"int range", "int[${1:min}..${2:max}]"},
    SnippetRow{"float", "float"},
    SnippetRow{"float range", "float[${1:min}..${2:max}]"},
    SnippetRow{"percentage_field", "percentage_field"},
    SnippetRow{"percent_field", "percent_field"},
    SnippetRow{"date_field", "date_field"},
    SnippetRow{"datetime_field", "datetime_field"},
    SnippetRow{"localisation", "localisation"},
    SnippetRow{"localisation_synced", "localisation_synced"},
    SnippetRow{"localisation_inline", "localisation_inline"},
    SnippetRow{"filepath", "filepath"},
    SnippetRow{"filepath[folder]", "filepath[${1:folder}]"},
    SnippetRow{"filepath[folder,extension]", "filepath[${1:folder},${2:.ext}]"},
    SnippetRow{"icon[folder]", "icon[${1:folder}]"},
    SnippetRow{"enum[name]", "enum[${1:name}]"},
    SnippetRow{"complex_enum[name]", "complex_enum[${1:name}]"},
    SnippetRow{"<type>", "<${1:type}>"},
    SnippetRow{"value[name]", "value[${1:name}]"},
    SnippetRow{"value_set[name]", "value_set[${1:name}]"},
    SnippetRow{"scope_field", "scope_field"},
    SnippetRow{"scope[name]", "scope[${1:name}]"},
    SnippetRow{"scope_group[name]", "scope_group[${1:name}]"},
    SnippetRow{"event_target[name]", "event_target[${1:name}]"},
    SnippetRow{"alias_name[category]", "alias_name[${1:category}]"},
    SnippetRow{"alias_match_left[category]", "alias_match_left[${1:category}]"},
    SnippetRow{"alias_keys_field[category]", "alias_keys_field[${1:category}]"},
    SnippetRow{"single_alias_right[name]", "single_alias_right[${1:name}]"},
    SnippetRow{"variable_field", "variable_field"},
    SnippetRow{"variable_field range", "variable_field[${1:min}..${2:max}]"},
    SnippetRow{"int_variable_field", "int_variable_field"},
    SnippetRow{"int_variable_field range", "int_variable_field[${1:min}..${2:max}]"},
    SnippetRow{"variable_field_32", "variable_field_32"},
    SnippetRow{"variable_field_32 range", "variable_field_32[${1:min}..${2:max}]"},
    SnippetRow{"int_variable_field_32", "int_variable_field_32"},
    SnippetRow{"int_variable_field_32 range", "int_variable_field_32[${1:min}..${2:max}]"},
    SnippetRow{"value_field", "value_field"},
    SnippetRow{"value_field range", "value_field[${1:min}..${2:max}]"},
    SnippetRow{"int_value_field", "int_value_field"},
    SnippetRow{"int_value_field range", "int_value_field[${1:min}..${2:max}]"},
    SnippetRow{"math_expr", "math_expr"},
    SnippetRow{"portrait_dna_field", "portrait_dna_field"},
    SnippetRow{"portrait_properties_field", "portrait_properties_field"},
    SnippetRow{"ck2_dna_field", "ck2_dna_field"},
    SnippetRow{"ck2_dna_property_field", "ck2_dna_property_field"},
    SnippetRow{"ir_family_name_field", "ir_family_name_field"},
    SnippetRow{"ir_country_tag_field", "ir_country_tag_field"},
    SnippetRow{"stellaris_name_format", "stellaris_name_format"},
    SnippetRow{"stellaris_name_format[name]", "stellaris_name_format[${1:name}]"},
    SnippetRow{"colour_field", "colour_field"},
    SnippetRow{"color_field", "color_field"},
    SnippetRow{"colour[rgb]", "colour[rgb]"},
    SnippetRow{"colour[hsv]", "colour[hsv]"},
    SnippetRow{"ignore_field", "ignore_field"},
};

// Expects the outermost open key. In these sections "=" is mostly followed by the value of an
// option rather than by a field type, so rules_file_items asks here before it offers field types.
bool is_special_section(std::string_view outermost) {
  for (std::string_view s : {"types", "enums", "links", "values", "scopes", "modifiers", "modifier_categories"})
    if (outermost == s) return true;
  return false;
}

// The outermost key selects the section; the innermost key and the depth select the group. The
// stack "types" gives type constructs, "types", "type[event]" gives type options, and "types",
// "type[event]", "localisation" gives null, which means that nothing is offered.
const SnippetGroup* group_for(const std::vector<std::string>& stack) {
  // Must come first, as front() and back() need a non-empty stack.
  if (stack.empty()) return &groups::kRuleConstruct;
  const std::string_view o = stack.front();
  const std::string_view i = stack.back();
  const std::size_t n = stack.size();
  if (o == "types") {
    if (n == 1) return &groups::kTypeConstruct;
    if (i.starts_with("type[")) return &groups::kTypeOption;
    if (i.starts_with("subtype[")) return &groups::kSubtypeOption;
    return nullptr;
  }
  if (o == "enums") {
    if (n == 1) return &groups::kEnumConstruct;
    if (i.starts_with("complex_enum[")) return &groups::kComplexEnumOption;
    return nullptr;
  }
  if (o == "links") return i != "links" ? &groups::kLinkOption : nullptr;
  if (o == "values") return n == 1 ? &groups::kValueConstruct : nullptr;
  if (o == "scopes") return i != "scopes" ? &groups::kScopeOption : nullptr;
  if (o == "modifier_categories") return i != "modifier_categories" ? &groups::kModifierCategoryOption : nullptr;
  return nullptr;
}

}  // namespace

namespace groups {
// The kind also sets the order: snippet_items sorts kStruct groups under '2' and the others under
// '9'.
const SnippetGroup kRuleOption{kRuleOptionRows, kind::kProperty, "rule option"};
const SnippetGroup kRuleConstruct{kRuleConstructRows, kind::kStruct, "rule construct"};
const SnippetGroup kTypeConstruct{kTypeConstructRows, kind::kStruct, "type construct"};
const SnippetGroup kTypeOption{kTypeOptionRows, kind::kProperty, "type option"};
const SnippetGroup kSubtypeOption{kSubtypeOptionRows, kind::kProperty, "subtype option"};
const SnippetGroup kEnumConstruct{kEnumConstructRows, kind::kStruct, "enum construct"};
const SnippetGroup kComplexEnumOption{kComplexEnumOptionRows, kind::kProperty, "complex enum option"};
const SnippetGroup kValueConstruct{kValueConstructRows, kind::kStruct, "value construct"};
const SnippetGroup kLinkOption{kLinkOptionRows, kind::kProperty, "link option"};
const SnippetGroup kScopeOption{kScopeOptionRows, kind::kProperty, "scope option"};
const SnippetGroup kModifierCategoryOption{kModifierCategoryOptionRows, kind::kProperty, "modifier category option"};
const SnippetGroup kFieldType{kFieldTypeRows, kind::kTypeParameter, "field type"};
}  // namespace groups

Items snippet_items(const SnippetGroup& group) {
  const char digit = group.item_kind == kind::kStruct ? '2' : '9';
  Items items;
  items.reserve(group.rows.size());
  for (const SnippetRow& row : group.rows) {
    CompletionItem item;
    item.label = std::string(row.label);
    item.kind = group.item_kind;
    item.detail = std::string(group.detail);
    item.insert_text = std::string(row.insert_text);
    item.snippet = true;
    item.sort_text = class_sort_text(digit, row.label);
    items.push_back(std::move(item));
  }
  return items;
}

// Text gathers in `token`, "=" turns it into `pending`, "{" pushes that and "}" pops. For "types =
// { type[event] = { pa" the result is "types", "type[event]", outermost first as group_for
// expects, and the unfinished "pa" is dropped.
std::vector<std::string> enclosing_keys(std::string_view text) {
  std::vector<std::string> stack;
  std::string token;
  std::optional<std::string> pending;
  bool in_string = false, in_comment = false, escaped = false;
  for (const char c : text) {
    if (in_comment) {
      if (c != '\n') continue;
      // The newline that ends a comment goes on to the switch, so it also clears the token and the
      // pending key.
      in_comment = false;
    }
    // Inside quotes, braces, "=" and "#" are plain text. A backslash keeps the next character from
    // ending the string, and a newline does not end it either.
    if (in_string) {
      token += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '#':
        in_comment = true;
        break;
      case '\n':
        // A key belongs to a brace on its own line only: with "a =" on one line and "{" on the
        // next, the block is pushed with an empty key.
        token.clear();
        pending.reset();
        break;
      case '"':
        token += c;
        in_string = true;
        break;
      case '=':
        pending = std::string(support::trim_white_space(token));
        token.clear();
        break;
      case '{':
        // A brace without a key still pushes an entry, so that its "}" pops the right one and the
        // depth stays correct.
        stack.push_back(pending.value_or(std::string()));
        token.clear();
        pending.reset();
        break;
      case '}':
        // A surplus "}" is ignored, since pop_back() on an empty vector is undefined.
        if (!stack.empty()) stack.pop_back();
        token.clear();
        pending.reset();
        break;
      default:
        token += c;
    }
  }
  return stack;
}

Items rules_file_items(std::string_view text, std::uint32_t line, std::uint32_t character, std::string_view encoding) {
  const std::string_view prefix = support::paths::line_prefix_at(text, line, character, encoding);
  const request::WordAtCursor word = request::word_before_cursor(prefix, line, character, encoding, U"\"#={}");
  const EditRange& range = word.range;
  const std::string_view typed = word.typed;
  // A typed argument would not match the placeholder name in a label, so "enum[ab" is filtered as
  // "enum" and still finds "enum[name]". Without a '[' find returns npos and the whole word is
  // kept.
  const std::string_view filter_text = typed.substr(0, typed.find('['));

  Items items;
  std::size_t first = 0;
  while (first < prefix.size()) {
    // White space is skipped by code point, as such a character outside ASCII takes more than one
    // byte. On a blank line `first` ends at prefix.size(), for which substr gives an empty view.
    const auto d = support::unicode::decode_utf8(prefix, first);
    if (!support::unicode::is_white_space(d.code_point)) break;
    first += d.length;
  }
  const std::string_view leading_trimmed = prefix.substr(first);
  // Exactly two "#" mark an option comment: "## car" qualifies, "# car" and "### car" do not. The
  // size test guards the access to index 2.
  if (leading_trimmed.starts_with("##") && (leading_trimmed.size() == 2 || leading_trimmed[2] != '#')) {
    items = snippet_items(groups::kRuleOption);
  } else {
    const std::vector<std::string> stack = enclosing_keys(request::text_before_cursor(text, line, prefix));
    bool special = !stack.empty() && is_special_section(stack.front());
    // One open `subtype[...]` block, at whatever level, lifts the special treatment, so field
    // types are offered after "=" there. On the key side group_for still decides.
    for (const std::string& key : stack)
      if (key.starts_with("subtype[")) special = false;
    const std::size_t eq = prefix.rfind('=');
    // back() is reached only when an "=" was found, so the prefix is not empty. A line that ends
    // in "{" has just opened a block and counts as the key side.
    const bool value_side = eq != std::string_view::npos && prefix.back() != '{';
    // Inside `types`, "unique = " has no "{" after its last "=", so nothing is offered.
    // "type[event] = { pa" has one, so control goes on to group_for and gives type options.
    if (value_side && !special) {
      items = snippet_items(groups::kFieldType);
    } else if (value_side && (prefix.rfind('{') == std::string_view::npos || prefix.rfind('{') < eq)) {
      // After "key =" inside a special section the value of an option is written: no construct
      // or option of the section fits there.
    } else if (const SnippetGroup* group = group_for(stack)) {
      items = snippet_items(*group);
    }
  }
  items = filter::retain_matching(std::move(items), filter_text);
  // The range comes from the whole word before the cursor, not from the shortened filter text, and
  // is set on the items that passed the filter.
  request::apply_edit_range(items, range);
  return items;
}

}  // namespace qelvok::analysis::completion::qzt
