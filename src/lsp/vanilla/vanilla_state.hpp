#pragma once
// What base-game indexing keeps in the server state: the installed base-game payload, which the
// file-indexing pass of the next scan merges into the type index.
//
// Every member belongs to the index-publication record and is guarded by the state's
// index-publication lock (`indexing_inputs_mutex`), together with the index generation and the
// merge attempt it is compared with: an installation, an index reset and the commit of a pass
// must see them change at once. Lock order: the index-publication lock before the
// workspace-information lock.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "index/vanilla_cache.hpp"

namespace qelvok::lsp {

using SharedNameList = std::shared_ptr<const std::vector<std::string>>;

struct BaseGameState {
  // The base game's instances as indexed (file names are the files' paths); taken out by the
  // pass that merges them.
  std::optional<index::type_index::InstanceMap> base_instances;
  // The base game's localisation keys by language name; replaced only by a non-empty list.
  std::optional<index::vanilla_cache::TextLists> loc_keys;
  // The four shared lists, compared by identity by the file-indexing pass.
  SharedNameList base_files;  // script files relative to the base-game directory
  SharedNameList base_variables;
  SharedNameList scripted_loc_names;
  SharedNameList scripted_gui_names;
  // The rules fingerprint the installed payload was built for; none for a payload loaded at
  // initialisation.
  std::optional<std::string> rules_fingerprint;
  // The "file:" URIs of the base-game files whose instances the last committed pass merged.
  index::SharedTextSet merged_base_files;
  // A `vanillaCache` file was loaded at initialisation but left unused: no base-game folder was
  // set to place its instances in. The base game then does not count as merged.
  bool cache_unused = false;
};

}  // namespace qelvok::lsp
