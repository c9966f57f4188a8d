#pragma once
// The workspace localisation state kept in the server state (discovery caches, bundles of the
// parent mods and the base game, key corpus, files with localisation diagnostics): each member
// carries its own lock.
#include <mutex>
#include <optional>

#include "support/text_map.hpp"

namespace qelvok::lsp {

// Roles whose shape is fixed by localisation discovery.
struct DiscoveryCache {};
struct LocalisationDiscoveryEntry {};

struct WorkspaceLocState {
  // The create-localisation-key action's cached discovery, and the second cache and map of
  // localisation discovery.
  std::mutex discovery_cache_mutex;
  std::optional<DiscoveryCache> discovery_cache;
  std::mutex second_discovery_cache_mutex;
  std::optional<DiscoveryCache> second_discovery_cache;
  std::mutex localisation_discovery_mutex;
  support::TextMap<LocalisationDiscoveryEntry> localisation_discovery;
};

}  // namespace qelvok::lsp
