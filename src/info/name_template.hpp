#pragma once
// Name templates: keys built around an instance's name (prefix + name + suffix), and the name a
// key spells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvok::info {

// prefix + instance name + suffix names an instance of `type_name` (cut before its first '.').
struct NameTemplate {
  std::string prefix;
  std::string suffix;
  std::string type_name;
  friend bool operator==(const NameTemplate&, const NameTemplate&) = default;
};

namespace references {

// The name a key spells: the key without one pair of enclosing double quotes (`"my_effect" = yes`
// calls my_effect), and the characters that precede the name in the key as written (1 when the
// quotes were removed).
struct KeyName {
  std::string_view text;
  std::uint32_t offset = 0;
};
KeyName key_name(std::string_view key);

// The name a token gives under a template: what lies between the template's prefix and suffix;
// none when the token does not have them around a non-empty middle.
std::optional<std::string_view> template_middle(std::string_view key, const NameTemplate& tmpl);

}  // namespace references

}  // namespace qelvok::info
