#pragma once
// A range of an edit that an editor feature computes: 0-based lines, characters in the
// negotiated position units (utf-16 code units or characters), the end exclusive.
#include <cstdint>

namespace qelvok::analysis {

struct EditRange {
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_character = 0;
  friend bool operator==(const EditRange&, const EditRange&) = default;
};

}  // namespace qelvok::analysis
