#pragma once
// A localisation view for one validation run that notes every key the run asks about (whether it
// is defined, in which languages it is missing, what its text's commands say) and forwards the
// question. A run's findings about localisation keys depend on no other key: after a change of
// some keys' definitions, only the files whose runs asked about one of them can read differently.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "validation/entry.hpp"

namespace qelvok::analysis {

// The number a noted key is kept as: the FNV-1a 64 hash of the key lower-cased as the
// localisation index keeps keys (full Unicode lower-casing). Two keys may share one.
std::uint64_t noted_key_hash(std::string_view key);

class KeyNotingView final : public validation::LocalisationView {
 public:
  explicit KeyNotingView(std::shared_ptr<const validation::LocalisationView> inner) : inner_(std::move(inner)) {}

  bool has_key(std::string_view key) const override;
  std::vector<std::uint8_t> missing_languages(std::string_view key) const override;
  std::string_view language_name(std::uint8_t language) const override { return inner_->language_name(language); }
  std::vector<validation::CommandMessage> check_commands(std::string_view key, game::ScopeId scope,
                                                         const validation::CommandCheckContext& context,
                                                         std::string_view key_text) const override;

  // The hashes of the keys asked about so far, sorted, each once.
  std::vector<std::uint64_t> noted() const;

 private:
  void note(std::string_view key) const;

  std::shared_ptr<const validation::LocalisationView> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::uint64_t> hashes_;
};

}  // namespace qelvok::analysis
