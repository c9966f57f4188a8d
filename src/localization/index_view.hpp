#pragma once
// The localisation index as validation sees it: key lookups, missing languages and the command
// checks of a key's stored entry, formatted for the localisation field check.
#include <memory>

#include "localization/index.hpp"
#include "validation/entry.hpp"

namespace qelvok::localization {

class IndexView final : public ::qelvok::validation::LocalisationView {
 public:
  explicit IndexView(std::shared_ptr<const LocalisationIndex> index) : index_(std::move(index)) {}

  bool has_key(std::string_view key) const override;
  std::vector<std::uint8_t> missing_languages(std::string_view key) const override;
  std::string_view language_name(std::uint8_t language) const override;
  std::vector<::qelvok::validation::CommandMessage> check_commands(
      std::string_view key, game::ScopeId scope, const ::qelvok::validation::CommandCheckContext& context,
      std::string_view key_text) const override;

  const LocalisationIndex& index() const noexcept { return *index_; }

 private:
  std::shared_ptr<const LocalisationIndex> index_;
};

}  // namespace qelvok::localization
