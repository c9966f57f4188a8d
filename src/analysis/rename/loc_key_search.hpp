#pragma once
// Which texts a localisation-key rename needs to read closely: a script or localisation file can
// only be edited by a key rename where its text holds one of the old keys (or, in a localisation
// file, one of the new keys it may already define). The test looks for the keys anywhere in the
// text, ASCII case ignored, with no regard to what stands around them, so it passes every text
// that holds a key as a token, whatever the tokens' separators, and a few more.
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::analysis::rename {

class KeyTextSearch {
 public:
  // Empty keys are left out; the keys are compared ASCII-lower-cased.
  explicit KeyTextSearch(const std::vector<std::string>& keys);

  // Whether the text holds one of the keys, ASCII case ignored.
  bool holds_any(std::string_view text) const;

 private:
  std::vector<std::string> lower_;
};

}  // namespace qelvok::analysis::rename
