// The fingerprints that name a base-game cache file: the game install's identity and the digest
// of the rules that shape the base-game index.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "index/collect.hpp"
#include "index/vanilla_cache.hpp"
#include "profiling/profiling.hpp"
#include "rules/text_form.hpp"
#include "support/hash.hpp"
#include "support/text_decode.hpp"
#include "support/unicode.hpp"

namespace qelvok::index::vanilla_cache {

namespace fs = std::filesystem;

namespace {

// Top-level members of a JSON object: key and, for a string value, the string.
using Members = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The width is fixed at 16 zero-padded digits, so 255 gives "00000000000000ff"; the 17th byte of
// the buffer holds the terminator.
std::string hex16(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A strict reader of one JSON document that keeps the top-level object's string members.
class JsonScan {
 public:
  // The scan only views the text, so the caller must keep the bytes alive while it runs. The
  // position is not rewound, so one scan object reads one document.
  explicit JsonScan(std::string_view text) : text_(text) {}

  // True when the whole text is one JSON value (white space around it allowed).
  bool document(Members& top_strings) {
    skip_ws();
    // Members are added while the text is read, so a false result can leave a partly filled list.
    // The caller looks at the list only after a true result.
    if (!value(0, &top_strings)) return false;
    skip_ws();
    // Text after the first value, as in "{} x", makes the whole document fail.
    return pos_ == text_.size();
  }
  bool top_is_object() const { return top_object_; }

 private:
  // Bounds the recursion of value(): the outermost value has depth 0, and a value at depth 257
  // fails the whole document.
  static constexpr int kMaxDepth = 256;

  void skip_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which compares unequal, so no separate length
    // check is needed. On a mismatch the position stays where it was.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool hex4(std::uint32_t& out) {
    // Checking all four digits up front lets the loop index without a bounds test of its own.
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    // The decoded text is appended to the argument, which is not cleared, so callers pass a fresh
    // string.
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative there and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            // A high surrogate stands for nothing alone: a second escape in the low range must
            // follow at once, or the string is refused.
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate reached here had no high one before it, and it has no UTF-8 form.
            return false;
          }
          support::unicode::append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool number() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const std::size_t s = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - s;
    };
    const std::size_t int_start = pos_;
    const std::size_t n = digits();
    // A lone "0" and "0.5" pass, "01" does not. An unknown word also ends here, since value()
    // sends whatever it does not recognise to number(), which then finds no digit.
    if (n == 0 || (n > 1 && text_[int_start] == '0')) return false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return false;
    }
    return pos_ > start;
  }
  bool value(int depth, Members* top) {
    // The member list is passed on only by document(); nested calls get null, so keys of inner
    // objects are checked for syntax but not recorded.
    if (depth > kMaxDepth || pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') {
      if (depth == 0) top_object_ = true;
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == '}') return ++pos_, true;
      for (;;) {
        std::string key;
        skip_ws();
        // After a comma the loop comes back here and demands a key, so a trailing comma as in
        // {"a":1,} is refused.
        if (!string(key)) return false;
        skip_ws();
        if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
        skip_ws();
        // String members are read here rather than through value(), which throws the decoded text
        // away.
        if (top && pos_ < text_.size() && text_[pos_] == '"') {
          std::string member;
          if (!string(member)) return false;
          top->emplace_back(std::move(key), std::move(member));
        } else if (!value(depth + 1, nullptr)) {
          return false;
        } else if (top) {
          // A member that is not a string is still recorded, without a text, so that it can
          // override an earlier string of the same key in member().
          top->emplace_back(std::move(key), std::nullopt);
        }
        skip_ws();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        return text_[pos_++] == '}';
      }
    }
    if (c == '[') {
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == ']') return ++pos_, true;
      for (;;) {
        skip_ws();
        if (!value(depth + 1, nullptr)) return false;
        skip_ws();
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        return text_[pos_++] == ']';
      }
    }
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool top_object_ = false;
};

// The string value of a top-level member; a later duplicate replaces an earlier one, a member
// whose value is not a string counts as absent.
const std::string* member(const Members& members, std::string_view key) {
  // The pointer refers into the list, so it is valid only while the list lives unchanged. The loop
  // runs to the end instead of stopping at the first match, because the last one decides.
  const std::string* found = nullptr;
  for (const auto& [k, v] : members)
    if (k == key) found = v ? &*v : nullptr;
  return found;
}

// An absent text and an empty one come out the same in a fingerprint line.
std::string empty_or_plain(const std::optional<std::string>& text) { return text.value_or(""); }

std::string joined(const std::vector<std::string>& list, char separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(separator);
    out += list[i];
  }
  return out;
}

// The list is taken by value, so sorting leaves the rule set's own order alone. {"b", "a"} and
// {"a", "b"} both give "a,b".
std::string sorted_joined(std::vector<std::string> list, char separator) {
  std::sort(list.begin(), list.end());
  return joined(list, separator);
}

const char* boolean(bool b) { return b ? "true" : "false"; }

std::string quote_text(std::string_view text) {
  std::string out;
  rules::write_text_form(out, text);
  return out;
}

std::string quoted_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    rules::write_text_form(out, std::string_view(list[i]));
  }
  return out + "]";
}

// Levels keep their order, so swapping two of them changes the line. A specific key x followed by
// any level gives "s:x,any".
std::string skip_levels(const std::vector<rules::SkipRootKey>& levels) {
  std::vector<std::string> parts;
  for (const rules::SkipRootKey& level : levels) {
    if (const auto* s = std::get_if<rules::skip_root_key::Specific>(&level)) {
      parts.push_back("s:" + s->key);
    } else if (std::holds_alternative<rules::skip_root_key::Any>(level)) {
      parts.push_back("any");
    } else {
      const auto& m = std::get<rules::skip_root_key::Multiple>(level);
      // The flag written is the opposite of the stored one: keys a and b with negated false give
      // "m:a,b:true".
      parts.push_back("m:" + joined(m.keys, ',') + ":" + boolean(!m.negated));
    }
  }
  return joined(parts, ',');
}

std::string type_line(const rules::TypeDefinition& type) {
  std::vector<std::string> locs;
  for (const rules::TypeLocalisation& loc : type.localisation) {
    // Only entries whose pattern holds no "$" have a field name.
    if (!loc.explicit_key) continue;
    locs.push_back(*loc.explicit_key + "|" + boolean(loc.primary) + "|" + boolean(loc.required) + "|" + boolean(loc.optional));
  }
  std::vector<std::string> subtypes;
  for (const rules::SubtypeDefinition& sub : type.subtypes) {
    std::string body;
    // The subtype's rules enter as a 16-digit hash of their text form, which keeps the line short
    // while a change in that text still shows.
    rules::write_text_form(body, sub.rules);
    subtypes.push_back(sub.name + "|" + empty_or_plain(sub.type_key_field) + "|" + quoted_list(sub.type_key_filter) +
                       "|" + empty_or_plain(sub.starts_with) + "|not=" + quoted_list(sub.only_if_not) +
                       "|body=" + hex16(support::fnv1a64(body)));
  }
  // "None" keeps a type without a filter apart from one whose filter has an empty key list.
  std::string filter = "None";
  if (type.type_key_filter)
    filter = "Some((" + quoted_list(type.type_key_filter->keys) + ", " + boolean(type.type_key_filter->negated) + "))";
  const rules::PathOptions& p = type.path_options;
  // Paths and subtypes are sorted, so their order in the rules does not count; localisation
  // entries and skip levels keep theirs. Changing a label, separator or field order here changes
  // the fingerprint of the same rules.
  return type.name + "|nf=" + empty_or_plain(type.name_field) + "|paths=" + sorted_joined(p.paths, ',') +
         "|strict=" + boolean(p.path_strict) + "|file=" + empty_or_plain(p.path_file) +
         "|ext=" + empty_or_plain(p.path_extension) + "|loc=" + joined(locs, ';') +
         "|skip=" + skip_levels(type.skip_root_key) + "|sw=" + empty_or_plain(type.starts_with) +
         "|tpf=" + boolean(type.type_per_file) + "|kp=" + empty_or_plain(type.type_key_prefix) + "|tkf=" + filter +
         "|uniq=" + boolean(type.unique) + "|subs=" + sorted_joined(subtypes, ';');
}

}  // namespace

std::string game_identity(const fs::path& game_dir) {
  std::error_code ec;
  fs::path canonical = fs::canonical(game_dir, ec);
  // Resolving links and relative parts gives one root for several spellings of the same folder. If
  // that fails, for instance because the folder does not exist, the path is hashed as given.
  if (ec) canonical = game_dir;
  const std::string root = "root-" + hex16(support::fnv1a64(profiling::utf8_lossy(canonical.native())));

  // Read through the capped reader: a settings file is small, and a FIFO or a device in its
  // place must not stall the identity.
  support::Bytes bytes;
  // A true result means the read failed, and the identity then falls through to the folder's time.
  // The cap is 64 × 2^20 = 67,108,864 bytes.
  if (!support::read_capped(game_dir / "launcher-settings.json", 64ull << 20, bytes)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Members members;
    JsonScan scan(text);
    // The order matters: the top-level object flag is set during the scan, so it can be asked only
    // after document() has run.
    if (support::is_valid_utf8(text) && scan.document(members) && scan.top_is_object()) {
      // "rawVersion" wins over "version", and the different markers keep the two sources apart:
      // "1.2.3" gives "-v1.2.3" here and "-ver-1.2.3" below.
      if (const std::string* raw = member(members, "rawVersion")) return root + "-v" + *raw;
      if (const std::string* version = member(members, "version")) return root + "-ver-" + *version;
    }
  }
  struct stat st {};
  // Without a usable version the folder's modification time in whole seconds stands in; a failed
  // stat or a time before 1970 ends in "-unknown".
  if (::stat(game_dir.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
    return root + "-mtime-" + std::to_string(st.st_mtim.tv_sec);
  return root + "-unknown";
}

// Each rule that counts becomes one text line, and the hash is taken over the sorted lines, so the
// order in which the rules were loaded has no effect.
std::string rules_fingerprint(const rules::RuleSet& rules) {
  std::vector<std::string> lines;
  for (const rules::TypeDefinition& type : rules.types) lines.push_back(type_line(type));
  for (const rules::ComplexEnumDef& e : rules.complex_enums) {
    std::string tree;
    // Unlike a subtype's rules, the name tree goes into the line in full.
    rules::write_text_form(tree, e.name_tree);
    const rules::PathOptions& p = e.path_options;
    lines.push_back("complex_enum:" + e.name + "|paths=" + sorted_joined(p.paths, ',') +
                    "|strict=" + boolean(p.path_strict) + "|file=" + empty_or_plain(p.path_file) +
                    "|ext=" + empty_or_plain(p.path_extension) + "|root=" + boolean(e.start_from_root) +
                    "|tree=" + tree);
  }
  for (const auto& [alias, value_set] : rules.value_set_writers)
    lines.push_back("value_set:" + quote_text(alias) + ":" + quote_text(value_set));
  for (const auto& [alias, fields] : rules.value_set_write_params) {
    std::string pairs = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) pairs += ", ";
      pairs += "(" + quote_text(fields[i].key) + ", " + quote_text(fields[i].value_set) + ")";
    }
    lines.push_back("value_set_fields:" + quote_text(alias) + ":" + pairs + "]");
  }
  for (const std::string& name : variables::variable_value_sets(rules)) {
    lines.push_back("variable_effect:" + quote_text(name));
  }
  // Sorting must come after the last of the per-rule lines. The two lines below are appended
  // afterwards at a fixed place, and only when they apply.
  std::sort(lines.begin(), lines.end());
  if (!rules.folders.empty()) lines.push_back("folders=" + sorted_joined(rules.folders, ','));
  if (rules.supplies_scripted_effect_params) lines.push_back("supplies=scripted_effect_params");
  std::uint64_t h = support::kFnvOffsetBasis;
  for (const std::string& line : lines) {
    h = support::fnv1a64(line, h);
    // Each line's hash continues from the previous one, and the separator byte marks where a line
    // ends: without it the lines "ab", "c" would hash like "a", "bc".
    h = support::fnv1a64(std::string_view("\x1e", 1), h);
  }
  return hex16(h);
}

// Nothing is remembered between calls: the game folder is read and the rules are hashed each time.
// The result has the form root-<16 digits>-v1.2.3|rs:<16 digits>.
std::string cache_fingerprint(const fs::path& game_dir, const rules::RuleSet& rules) {
  return game_identity(game_dir) + "|rs:" + rules_fingerprint(rules);
}

}  // namespace qelvok::index::vanilla_cache
