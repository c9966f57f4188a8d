/*
 * Turns the parsed children of a rules block into rule entries, each carrying the options written
 * in the comments before it. convert_children drives the work: comment_groups first assigns the
 * comment lines to child positions, then each child is classed by its kind, key and value, and
 * nested blocks recurse through the same function. convert_entry handles a single entry and leaves
 * its options to the caller, but the inside of its block goes through convert_children as well. No
 * state is kept between calls.
 */
#include "rules/convert.hpp"

#include <charconv>
#include <cmath>

#include "rules/field_type.hpp"
#include "rules/text_form.hpp"
#include "support/unicode.hpp"

namespace qelvok::rules {

namespace {

using parser::ChildKind;
using parser::ParsedFile;
using string_table::StringTable;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx, and a cut in front of one would split a
// character. For "é" (bytes C3 A9) offsets 0 and 2 are boundaries and offset 1 is not.
bool is_char_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() ||
         (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

// The element rule has to match three to four times, with the minimum strict; leafvalue marks it
// as a rule for bare values, just as convert_children does for a scalar without a key.
Options colour_element_options() {
  Options o;
  o.min = 3;
  o.max = 4;
  o.strict_min = true;
  o.leafvalue = true;
  return o;
}

// A block key holding a colour: one NodeRule per element rule (integers, floats, or both).
void push_colour_template(std::string_view colour, const Field& key, const Options& options,
                          std::vector<RuleEntry>& out) {
  // A name other than "rgb" or "hsv" leaves both flags false, so both element rules are added,
  // integers first. The options are copied rather than moved because two entries may need them.
  const bool rgb = colour == "rgb";
  const bool hsv = colour == "hsv";
  if (!hsv) {
    std::vector<RuleEntry> element;
    element.push_back({LeafValueRule{ValueField{vt::Int{0, 255}}}, colour_element_options()});
    out.push_back({NodeRule{key, RuleList(std::move(element))}, options});
  }
  if (!rgb) {
    std::vector<RuleEntry> element;
    element.push_back({LeafValueRule{ValueField{vt::Float{0.0, 2.0}}}, colour_element_options()});
    out.push_back({NodeRule{key, RuleList(std::move(element))}, options});
  }
}

}  // namespace

std::string id_text(const StringTable& table, string_table::StringId id) {
  return string_table::resolve(table, id).value_or(std::string());
}

std::string key_text(const parser::Entry& entry, const StringTable& table) {
  return id_text(table, entry.key.exact);
}

std::string float_value_text(double number) { return float_plain_text(number); }

std::string value_text(const parser::Value& value, const StringTable& table) {
  // The case numbers follow the order of the alternatives in parser::Value. Reordering that
  // variant means renumbering them, or std::get throws.
  switch (value.index()) {
    case 0:
    case 1: {
      const auto& text = value.index() == 0 ? std::get<parser::Token>(value).text
                                            : std::get<parser::Quoted>(value).text;
      std::string s = id_text(table, text.exact);
      // The size test keeps a lone quote character from counting as both ends of a pair.
      if (s.size() > 1 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      return s;
    }
    case 2: return float_value_text(std::get<parser::Float>(value).value);
    case 3: return std::to_string(std::get<parser::Int>(value).value);
    case 4: return std::get<parser::Bool>(value).value ? "yes" : "no";
    default: return std::string();
  }
}

std::vector<CommentLines> comment_groups(Children children, const ParsedFile& file) {
  // Comment positions get a slot too, so callers can index groups and children with the same i.
  std::vector<CommentLines> groups(children.size());
  CommentLines pending;
  const std::string_view text = file.comment_text ? std::string_view(*file.comment_text)
                                                  : std::string_view();
  for (std::size_t i = 0; i < children.size(); ++i) {
    const parser::ChildRef ref = children[i];
    if (ref.kind == ChildKind::Comment) {
      if (!file.comment_text || ref.index >= file.comments.size()) continue;
      const parser::Comment& c = file.comments[ref.index];
      // A range that is reversed, passes the end of the text or splits a character costs only this
      // one comment; the others still reach their child.
      if (c.text_end < c.text_start || c.text_end > text.size()) continue;
      if (!is_char_boundary(text, c.text_start) || !is_char_boundary(text, c.text_end)) continue;
      pending.emplace_back(
          trim_white_space(text.substr(c.text_start, c.text_end - c.text_start)));
      continue;
    }
    // Every non-comment child takes the pending lines, even one that later yields no rule, so they
    // cannot slip to the child after it. Lines after the last such child end up in no group.
    if (!pending.empty()) {
      groups[i] = std::move(pending);
      pending.clear();
    }
  }
  return groups;
}

Rule convert_entry(const parser::Entry& entry, const ParsedFile& file, const StringTable& table) {
  const std::string key = key_text(entry, table);
  if (std::holds_alternative<parser::Block>(entry.value)) {
    return NodeRule{SpecificField{key},
                    RuleList(convert_children(file.block(entry.value), file, table))};
  }
  return LeafRule{parse_field(key), parse_field(value_text(entry.value, table))};
}

std::vector<RuleEntry> convert_children(Children children, const ParsedFile& file,
                                        const StringTable& table) {
  std::vector<CommentLines> groups = comment_groups(children, file);
  // Sized for one entry per rule child (comments make none), so a kept list wastes no
  // capacity; a colour template of both kinds makes two and grows the list.
  std::size_t rule_children = 0;
  for (const parser::ChildRef ref : children) {
    if (ref.kind == ChildKind::Entry || ref.kind == ChildKind::BareValue) ++rule_children;
  }
  std::vector<RuleEntry> out;
  out.reserve(rule_children);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const parser::ChildRef ref = children[i];
    if (ref.kind == ChildKind::BareValue) {
      const parser::BareValue& bare = file.bare_value(ref);
      if (std::holds_alternative<parser::Block>(bare.value)) {
        out.push_back({ValueClauseRule{RuleList(
                           convert_children(file.block(bare.value), file, table))},
                       parse_options(groups[i], false)});
      } else {
        Options o = parse_options(groups[i], false);
        o.leafvalue = true;
        out.push_back({LeafValueRule{parse_field(value_text(bare.value, table))}, std::move(o)});
      }
      continue;
    }
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    const std::string key = key_text(entry, table);
    const bool is_block = std::holds_alternative<parser::Block>(entry.value);

    if (key.starts_with("subtype[")) {
      // A key without the closing bracket makes no rule at all. For "subtype[!x]" (11 characters)
      // the substring starts at 8 and takes 2, giving "!x", which becomes name "x" with positive
      // false.
      if (key.size() <= 8 || key.back() != ']') continue;
      std::string_view name = std::string_view(key).substr(8, key.size() - 9);
      bool positive = true;
      if (!name.empty() && name.front() == '!') {
        positive = false;
        name.remove_prefix(1);
      }
      RuleList rules = is_block ? RuleList(convert_children(file.block(entry.value), file, table))
                                : RuleList(std::vector<RuleEntry>{});
      out.push_back({SubtypeRule{std::string(name), positive, std::move(rules)},
                     parse_options(groups[i], false)});
      continue;
    }

    // Only keyed entries other than subtypes can be comparisons: bare values and subtypes pass
    // false above.
    Options options = parse_options(groups[i], entry.op == parser::Operator::EqualEqual);
    if (!is_block) {
      const std::string value = value_text(entry.value, table);
      // "colour[]" is 8 characters, the shortest match. "colour[rgb]" has 11, so the substring
      // from 7 takes 3 and yields "rgb".
      if (value.size() >= 8 && value.starts_with("colour[") && value.ends_with("]")) {
        push_colour_template(std::string_view(value).substr(7, value.size() - 8),
                             parse_field(key), options, out);
        continue;
      }
      out.push_back({LeafRule{parse_field(key), parse_field(value)}, std::move(options)});
    } else {
      out.push_back({NodeRule{parse_field(key),
                              RuleList(convert_children(file.block(entry.value), file, table))},
                     std::move(options)});
    }
  }
  if (out.capacity() != out.size()) out.shrink_to_fit();
  return out;
}

}  // namespace qelvok::rules
