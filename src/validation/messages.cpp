/*
 * Supplies the texts shown to users: fixed titles chosen by key, and diagnostic messages built
 * from a code's template. A message first takes the translated template, falling back to the
 * record's English one, and then has its placeholders filled from left to right.
 */
#include "validation/messages.hpp"

namespace qelvok::validation {

namespace i18n {

std::string_view ui_text(UiTextKey key) noexcept {
  switch (key) {
    case UiTextKey::RemoveEmptyIf: return "Remove empty if";
    case UiTextKey::RemoveEmptyLimit: return "Remove empty limit";
    case UiTextKey::RemoveRedundant: return "Remove redundant {}";
    case UiTextKey::RemoveRedundantDefault: return "Remove redundant default";
    case UiTextKey::RemoveUnnecessaryQuotes: return "Remove unnecessary quotes";
    case UiTextKey::RenameToSetName: return "Rename to set_name";
    case UiTextKey::DidYouMean: return "Did you mean '{}'?";
  }
  // Only a value outside the enumeration gets here and yields an empty text.
  return {};
}

std::string fill_placeholders(std::string_view text, std::span<const std::string_view> arguments) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only an adjacent pair counts: "{{}}" with the argument "a" gives "{a}". Arguments are
    // appended without being scanned, so a "{}" inside one is not filled by the next.
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
      if (next < arguments.size()) {
        out += arguments[next++];
      } else {
        out += "{}";
      }
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> arguments) {
  // The span borrows the list's storage, which lives until the call ends; the returned string owns
  // its text.
  return fill_placeholders(text, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

}  // namespace i18n

namespace error_codes {

std::optional<std::string_view> localized_message(std::string_view) noexcept { return std::nullopt; }

std::string_view message_or(const CodeRecord& record) noexcept {
  if (auto translated = localized_message(record.code)) return *translated;
  return record.english;
}

std::string code_message(const CodeRecord& record, std::span<const std::string_view> arguments) {
  const std::string_view text = message_or(record);
  if (arguments.empty()) return std::string(text);
  return i18n::fill_placeholders(text, arguments);
}

std::string code_message(const CodeRecord& record, std::initializer_list<std::string_view> arguments) {
  return code_message(record, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

}  // namespace error_codes

}  // namespace qelvok::validation
