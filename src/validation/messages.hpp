#pragma once
// Stand-in for the UI-text and diagnostic-message catalogues of the configuration subsystem.
//
// The real catalogues translate into the process-wide UI locale; they are not built yet, and
// they must end up below validation (which cannot depend on the server). Until then this
// stand-in knows only English: `localized_message` finds nothing, `ui_text` gives the English
// texts of the keys that validation uses. `fill_placeholders` and `code_message` behave as the
// real ones do. Replace this file when the catalogues land.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::validation {

// A diagnostic code and its English message template ("{}" placeholders).
struct CodeRecord {
  std::string_view code;
  std::string_view english;
};

namespace i18n {

// The UI-text keys that validation uses (quick-fix titles).
enum class UiTextKey : std::uint8_t {
  RemoveEmptyIf,
  RemoveEmptyLimit,
  RemoveRedundant,
  RemoveRedundantDefault,
  RemoveUnnecessaryQuotes,
  RenameToSetName,
  DidYouMean,
};

// The text of a key in the UI locale (stand-in: always English).
std::string_view ui_text(UiTextKey key) noexcept;

// The template with each "{}" replaced by the next argument; a "{}" with no argument left stays
// "{}", surplus arguments are ignored. A '{' not directly followed by '}' is copied.
std::string fill_placeholders(std::string_view text, std::span<const std::string_view> arguments);
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> arguments);

}  // namespace i18n

namespace error_codes {

// The translated template of a code in the UI locale (stand-in: English only, so none).
std::optional<std::string_view> localized_message(std::string_view code) noexcept;

// The translated template when there is one, else the English template.
std::string_view message_or(const CodeRecord& record) noexcept;

// The message of a diagnostic: `message_or` of the record with its placeholders filled in
// order; without arguments the chosen template unchanged.
std::string code_message(const CodeRecord& record, std::span<const std::string_view> arguments);
std::string code_message(const CodeRecord& record, std::initializer_list<std::string_view> arguments = {});

}  // namespace error_codes

}  // namespace qelvok::validation
