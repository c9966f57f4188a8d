// The name a key spells, and the name a template finds in it.
#include "info/name_template.hpp"

namespace qelvok::info {

references::KeyName references::key_name(std::string_view key) {
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') return KeyName{key.substr(1, key.size() - 2), 1};
  return KeyName{key, 0};
}

std::optional<std::string_view> references::template_middle(std::string_view key, const NameTemplate& tmpl) {
  const std::string_view text = key_name(key).text;
  if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size() || !text.starts_with(tmpl.prefix) ||
      !text.ends_with(tmpl.suffix))
    return std::nullopt;
  return text.substr(tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size());
}

}  // namespace qelvok::info
