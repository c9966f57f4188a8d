#pragma once
// Saturating arithmetic of the pipeline's counters: a sum past the largest value stays there.
#include <cstdint>
#include <limits>

namespace qelvok::lsp {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept { return a > kSaturated - b ? kSaturated : a + b; }

}  // namespace qelvok::lsp
