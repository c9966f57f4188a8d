#pragma once
// Translated diagnostic messages. Every emitting check keeps its code and its English template
// side by side; in a non-English UI locale the catalogue supplies the translated template of the
// codes it knows (the others stay English). Templates use "{}" placeholders in the same number
// and order as the English one. Lookups allocate nothing and may run on any thread.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::support::error_codes {

// A code with the English template its check emits.
struct CodeRecord {
  std::string_view code;
  std::string_view english;
};

// The translated template of `code` in the current UI locale: none in English, and none when the
// code has no translation (the match is exact and case-sensitive).
std::optional<std::string_view> localized_message(std::string_view code) noexcept;

// The translated template when there is one, else the English template.
std::string_view message_or(std::string_view code, std::string_view english) noexcept;
inline std::string_view message_or(const CodeRecord& record) noexcept {
  return message_or(record.code, record.english);
}

// `message_or` of the record with each "{}" filled by the next argument in order; a "{}" left
// over stays.
std::string code_message(const CodeRecord& record, std::span<const std::string_view> arguments);
std::string code_message(const CodeRecord& record, std::initializer_list<std::string_view> arguments = {});

}  // namespace qelvok::support::error_codes
