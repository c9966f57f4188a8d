#pragma once
// One edit of a quick fix as the fix payload carries it, and the payload read back: positions in
// the numbering of validation findings (1-based lines, 0 meaning none; columns in characters).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::analysis::code_action {

struct FixEdit {
  std::uint32_t start_line = 0;
  std::uint16_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint16_t end_col = 0;
  std::string replacement;
  friend bool operator==(const FixEdit&, const FixEdit&) = default;
};

struct FixPayload {
  std::string title;
  std::vector<FixEdit> edits;
  std::optional<std::string> create_loc_key;
  // A guess of the finding ("Did you mean"): a quick fix of its own, left out of every fix-all.
  bool suggestion = false;
  // A removal that would take other findings' text with it: a quick fix of its own, left out of
  // every fix-all.
  bool cursor_only = false;
  // Whether a fix-all may apply the fix at all.
  bool fix_all_applies() const noexcept { return !suggestion && !cursor_only; }
  friend bool operator==(const FixPayload&, const FixPayload&) = default;
};

}  // namespace qelvok::analysis::code_action
