#pragma once
// A fresh overlay with room made at once for the texts it is expected to receive.
#include <cstddef>

#include "string_table/string_table.hpp"

namespace qelvok::string_table {

// As `with_overlay`, with room for `expected` entries made at once (a document parsed again
// after an edit: the entry count of its last overlay), capped at what an overlay can hold.
StringTable with_overlay_room(const StringTable& table, std::size_t expected);

}  // namespace qelvok::string_table
