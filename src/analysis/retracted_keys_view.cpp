/*
 * Answers localisation lookups as though a set of retracted keys were gone from an index, leaving
 * the shared index itself unchanged. The factory at the end checks whether any indexed key
 * survives; the view it then builds tests each key against the retracted set before asking the
 * plain index view.
 */
#include "analysis/retracted_keys_view.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "localization/index_view.hpp"

namespace qelvok::analysis {
namespace {

class RetractingView final : public validation::LocalisationView {
 public:
  RetractingView(std::shared_ptr<const localization::LocalisationIndex> index,
                 std::shared_ptr<const localization::KeySet> retracted)
      : index_(std::move(index)), view_(index_), retracted_(std::move(retracted)) {}

  bool has_key(std::string_view key) const override { return !retracted_->contains(key) && view_.has_key(key); }
  std::vector<std::uint8_t> missing_languages(std::string_view key) const override {
    if (!retracted_->contains(key)) return view_.missing_languages(key);
    // A retracted key is missing in every language the index lists, so two listed languages give
    // two codes.
    std::vector<std::uint8_t> out;
    for (const localization::Language language : index_->languages) out.push_back(static_cast<std::uint8_t>(language));
    return out;
  }
  std::string_view language_name(std::uint8_t language) const override { return view_.language_name(language); }
  std::vector<validation::CommandMessage> check_commands(std::string_view key, game::ScopeId scope,
                                                         const validation::CommandCheckContext& context,
                                                         std::string_view key_text) const override {
    if (retracted_->contains(key)) return {};
    return view_.check_commands(key, scope, context, key_text);
  }

 private:
  // Must stay declared before `view_`: members initialise in declaration order, and `view_` is
  // built from this pointer.
  std::shared_ptr<const localization::LocalisationIndex> index_;
  localization::IndexView view_;
  std::shared_ptr<const localization::KeySet> retracted_;
};

}  // namespace

std::shared_ptr<const validation::LocalisationView> view_without_retracted(
    std::shared_ptr<const localization::LocalisationIndex> index, std::shared_ptr<const localization::KeySet> retracted) {
  const auto& keys = index->all_keys;
  // Null means no key is left, as with an empty index. The size test spares the walk: 2 retracted
  // against 3 indexed goes straight to the view.
  if (retracted->size() >= keys.size() &&
      std::all_of(keys.begin(), keys.end(), [&retracted](const auto& key) { return retracted->contains(key); })) {
    return nullptr;
  }
  return std::make_shared<const RetractingView>(std::move(index), std::move(retracted));
}

}  // namespace qelvok::analysis
