/*
 * Reads the comment lines that stand before a rule and turns them into its Options. Lines with
 * exactly two '#' are directives and lines with three or more are documentation. parse_options
 * looks up each directive by key through find_directive, which splits lines with read_directive,
 * and passes the value to a small parser for that key. check_directive_line uses the same
 * splitting on a single comment but returns a message for a bad value, where parse_options falls
 * back silently.
 */
#include "rules/directives.hpp"

#include <limits>

#include "support/unicode.hpp"

namespace qelvok::rules {

namespace uc = qelvok::support::unicode;

namespace {

// The key is a view into the line it was read from, so a Directive must not outlive that line; the
// value is its own copy.
struct Directive {
  std::string_view key;
  std::string value;
};

// The text of a directive line after its two '#' and the white space after them.
std::string_view directive_body(std::string_view line) {
  return trim_white_space(line.substr(2));
}

// "## cardinality = 0..1 # note" gives key "cardinality" and value "0..1". Only the first '='
// splits, so a value such as { this = a } keeps its own. A line without '=' gives nothing here;
// has_flag_directive covers that form.
std::optional<Directive> read_directive(std::string_view line) {
  if (!is_directive_line(line)) return std::nullopt;
  // Leading white space is gone after trimming; the key keeps no trailing white space.
  const std::string_view body = directive_body(line);
  const std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Directive d;
  d.key = trim_white_space(body.substr(0, eq));
  const std::string cut = value_before_comment(trim_white_space(body.substr(eq + 1)));
  d.value = std::string(strip_one_quote_pair(cut));
  return d;
}

// Matching is case-sensitive. An unknown word gives no severity, which parse_options stores as
// unset and check_directive_line reports.
std::optional<RuleSeverity> severity_of(std::string_view v) {
  if (v == "error") return RuleSeverity::Error;
  if (v == "warning") return RuleSeverity::Warning;
  if (v == "info" || v == "information") return RuleSeverity::Information;
  if (v == "hint") return RuleSeverity::Hint;
  return std::nullopt;
}

// "~1..inf" clears strict_min, sets min to 1 and max to the largest 32-bit value. A bound that
// cannot be read becomes 1, and a value without ".." leaves the options untouched.
void read_cardinality(std::string_view value, Options& o) {
  const std::size_t dots = value.find("..");
  if (dots == std::string_view::npos) return;
  std::string_view min_text = trim_white_space(value.substr(0, dots));
  if (!min_text.empty() && min_text.front() == '~') {
    o.strict_min = false;
    min_text.remove_prefix(1);
  }
  o.min = parse_i32(min_text).value_or(1);
  const std::string_view max_text = trim_white_space(value.substr(dots + 2));
  if (max_text == "inf") {
    o.max = std::numeric_limits<std::int32_t>::max();
  } else {
    o.max = parse_i32(max_text).value_or(1);
  }
}

std::vector<std::string> read_scope_list(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value || value->empty()) return out;
  const std::string_view v = *value;
  // A braced value is a list, so { a "b" } gives a and b. Anything else is kept whole as a single
  // scope, inner spaces included.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') {
    for (std::string_view token : split_white_space(v.substr(1, v.size() - 2))) {
      out.emplace_back(strip_one_quote_pair(token));
    }
    return out;
  }
  out.emplace_back(v);
  return out;
}

// Positions skipped on the way are filled with empty strings: setting only position 1 leaves an
// empty entry at 0. A repeated position overwrites the earlier value.
void set_position(std::vector<std::string>& list, std::size_t n, std::string value) {
  if (list.size() < n + 1) list.resize(n + 1);
  list[n] = std::move(value);
}

}  // namespace

// The third character separates the two line kinds, so no line is both directive and
// documentation. The '#' must come first, which is why lines are trimmed before they get here.
bool is_directive_line(std::string_view line) {
  return line.size() >= 2 && line[0] == '#' && line[1] == '#' &&
         (line.size() == 2 || line[2] != '#');
}

bool is_documentation_line(std::string_view line) {
  return line.size() > 2 && line.substr(0, 3) == "###";
}

// A '#' starts a comment only outside quotes and after white space: "a #b" becomes "a", while
// "a#b" stays whole. A backslash inside quotes shields the next character, so \" does not close
// them. If a quote is never closed, the rest of the text is kept.
std::string value_before_comment(std::string_view text) {
  bool in_quotes = false;
  bool escaped = false;
  bool prev_white = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = uc::decode_utf8(text, i);
    const char32_t c = d.code_point;
    if (in_quotes) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_quotes = false;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == '#' && i > 0 && prev_white) {
      return std::string(trim_white_space(text.substr(0, i)));
    }
    prev_white = uc::is_white_space(c);
    i += d.length;
  }
  return std::string(text);
}

std::optional<std::string> find_directive(const CommentLines& lines, std::string_view key) {
  // Searching from the end makes the last directive win when a key is repeated.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto d = read_directive(*it); d && d->key == key) return std::move(d->value);
  }
  return std::nullopt;
}

bool has_flag_directive(const CommentLines& lines, std::string_view name) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!is_directive_line(*it)) continue;
    const std::string_view body = directive_body(*it);
    if (body.substr(0, name.size()) != name) continue;
    // What follows the name must be nothing, '=' or white space, so looking for "scope" does not
    // match "scopes". The value after '=' is not examined.
    const std::string_view rest = body.substr(name.size());
    if (rest.empty() || rest.front() == '=') return true;
    if (uc::is_white_space(uc::decode_utf8(rest, 0).code_point)) return true;
  }
  return false;
}

// Documentation lines are joined with newlines in order. A bare "###" still counts and gives an
// empty text, which differs from no documentation at all.
std::optional<std::string> documentation_text(const CommentLines& lines) {
  std::optional<std::string> out;
  for (const std::string& line : lines) {
    if (!is_documentation_line(line)) continue;
    std::string_view text = line;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    text = trim_white_space(text);
    if (out) {
      *out += '\n';
      *out += text;
    } else {
      out.emplace(text);
    }
  }
  return out;
}

std::optional<ReplaceScopes> parse_replace_scopes(const CommentLines& lines) {
  // The two spellings are never merged: the singular is looked up only when the plural is absent.
  std::optional<std::string> value = find_directive(lines, "replace_scopes");
  if (!value) value = find_directive(lines, "replace_scope");
  if (!value) return std::nullopt;
  std::string_view body = *value;
  if (!body.empty() && body.front() == '{') {
    const std::size_t close = body.find('}', 1);
    if (close == std::string_view::npos) return std::nullopt;
    body = body.substr(1, close - 1);
  }
  const std::vector<std::string_view> tokens = split_white_space(body);
  ReplaceScopes out;
  bool any = false;
  std::size_t i = 0;
  while (i < tokens.size()) {
    // Triples need '=' as a token of its own. In "this = a fromfrom = b" the triples start at
    // tokens 0 and 3, giving this_ "a" and froms { "", "b" }. "this=a" is one token and is stepped
    // over, as is any token that does not begin a triple.
    if (i + 2 < tokens.size() && tokens[i + 1] == "=") {
      const std::string key = ascii_lower(tokens[i]);
      std::string val(strip_one_quote_pair(tokens[i + 2]));
      static constexpr std::string_view kFroms[] = {"from", "fromfrom", "fromfromfrom",
                                                   "fromfromfromfrom"};
      static constexpr std::string_view kPrevs[] = {"prev", "prevprev", "prevprevprev",
                                                   "prevprevprevprev"};
      if (key == "this") {
        out.this_ = std::move(val);
        any = true;
      } else if (key == "root") {
        out.root = std::move(val);
        any = true;
      } else {
        for (std::size_t n = 0; n < 4; ++n) {
          if (key == kFroms[n]) {
            set_position(out.froms, n, std::move(val));
            any = true;
            break;
          }
          if (key == kPrevs[n]) {
            set_position(out.prevs, n, std::move(val));
            any = true;
            break;
          }
        }
      }
      i += 3;
    } else {
      i += 1;
    }
  }
  // A value that names no known scope key gives no replacement, rather than an empty one.
  if (!any) return std::nullopt;
  return out;
}

Options parse_options(const CommentLines& lines, bool comparison) {
  Options o;
  o.comparison = comparison;
  // Without comments only the comparison flag differs from the defaults.
  if (lines.empty()) return o;
  if (const auto v = find_directive(lines, "cardinality")) read_cardinality(*v, o);
  if (const auto v = find_directive(lines, "severity")) o.severity = severity_of(*v);
  if (auto v = find_directive(lines, "push_scope"); v && !v->empty()) {
    o.push_scope = std::move(*v);
  }
  o.required_scopes = read_scope_list(find_directive(lines, "scope"));
  o.replace_scopes = parse_replace_scopes(lines);
  // An outgoing label takes precedence; an incoming one is looked up only when there is none.
  if (auto out = find_directive(lines, "outgoingReferenceLabel")) {
    o.reference_details = reference_label::Outgoing{std::move(*out)};
  } else if (auto in = find_directive(lines, "incomingReferenceLabel")) {
    o.reference_details = reference_label::Incoming{std::move(*in)};
  }
  if (auto v = find_directive(lines, "error_if_only_match"); v && !v->empty()) {
    o.error_if_only_match = std::move(*v);
  }
  if (const auto v = find_directive(lines, "default_bool")) {
    // Any other word leaves default_bool as it was.
    const std::string lower = ascii_lower(*v);
    if (lower == "yes" || lower == "true") o.default_bool = true;
    if (lower == "no" || lower == "false") o.default_bool = false;
  }
  o.description = documentation_text(lines);
  return o;
}

// Only severity and cardinality values are checked; other directives and ordinary comments return
// nothing. The text is trimmed first because a directive must begin with '#'.
std::optional<std::string> check_directive_line(std::string_view comment_text) {
  const auto d = read_directive(trim_white_space(comment_text));
  if (!d) return std::nullopt;
  if (d->key == "severity") {
    if (!severity_of(d->value)) return "unrecognized `severity` value `" + d->value + "`";
    return std::nullopt;
  }
  if (d->key == "cardinality") {
    const std::string_view v = d->value;
    const std::size_t dots = v.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    std::string_view min_text = trim_white_space(v.substr(0, dots));
    if (!min_text.empty() && min_text.front() == '~') min_text.remove_prefix(1);
    const std::string_view max_text = trim_white_space(v.substr(dots + 2));
    // Empty bounds pass, and so does a value without "..". For "x..5" the minimum does not parse,
    // so the message quotes the whole value.
    const bool min_ok = min_text.empty() || parse_i32(min_text).has_value();
    const bool max_ok = max_text.empty() || max_text == "inf" || parse_i32(max_text).has_value();
    if (!min_ok || !max_ok) return "malformed `cardinality` bound `" + d->value + "`";
  }
  return std::nullopt;
}

}  // namespace qelvok::rules
