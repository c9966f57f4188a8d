/*
 * Answers validation's questions about localisation keys from a shared index that it only reads.
 * Keys go to the index as given, so callers pass them lower-cased. Languages cross this interface
 * as bytes, and those `missing_languages` returns can be handed to `language_name`. Without an
 * index, key and command queries report nothing found.
 */
#include "localization/index_view.hpp"

#include "localization/commands.hpp"

namespace qelvok::localization {

bool IndexView::has_key(std::string_view key) const { return index_ && index_->has_key(key); }

std::vector<std::uint8_t> IndexView::missing_languages(std::string_view key) const {
  std::vector<std::uint8_t> out;
  if (!index_) return out;
  for (const Language language : service::missing_languages(*index_, key))
    out.push_back(static_cast<std::uint8_t>(language));
  return out;
}

std::string_view IndexView::language_name(std::uint8_t language) const {
  return localization::language_name(static_cast<Language>(language));
}

std::vector<::qelvok::validation::CommandMessage> IndexView::check_commands(
    std::string_view key, game::ScopeId scope, const ::qelvok::validation::CommandCheckContext& context,
    std::string_view key_text) const {
  std::vector<::qelvok::validation::CommandMessage> out;
  if (!index_) return out;
  // `key` only selects the entry, while `key_text` goes into the messages; no entry gives no
  // messages.
  const LocalisationEntry* entry = index_->command_entry(key);
  if (entry == nullptr) return out;
  for (const auto& finding : validation::check_commands(*entry, scope, context))
    out.push_back(validation::command_message(finding, key_text, context.scope_registry.get()));
  return out;
}

}  // namespace qelvok::localization
