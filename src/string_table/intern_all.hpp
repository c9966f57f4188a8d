#pragma once
// Interning many texts at once (kept apart from string_table.hpp, which nearly every source
// includes).
#include <span>
#include <string_view>

#include "string_table/string_table.hpp"

namespace qelvok::string_table {

// `intern` of every text, into `out` in the same order (as far as `out` reaches). The lookups run
// in small batches whose memory reads are started together, so many distinct texts wait on memory
// about once per batch instead of once per text.
void intern_all(const StringTable& table, std::span<const std::string_view> texts, std::span<InternedText> out);

}  // namespace qelvok::string_table
