#pragma once
// The localisation index as validation sees it once some of its keys are no longer defined by any
// source: a retracted key is undefined in every language of the index and has no stored entry.
#include <memory>

#include "localization/index.hpp"
#include "support/text_map.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis {

// The index without the keys of `retracted` (non-empty, lower-cased as the index keeps them).
// None once no key of the index is left: validation then checks no key, as it checks none
// against an index built from files that define none.
std::shared_ptr<const validation::LocalisationView> view_without_retracted(
    std::shared_ptr<const localization::LocalisationIndex> index, std::shared_ptr<const localization::KeySet> retracted);

}  // namespace qelvok::analysis
