// Mod descriptors (descriptor.mod and *.mod files): reading one never fails, and a replace path
// is normalised to a text that normalising again leaves unchanged.
#include "file_manager/descriptor.hpp"
#include "fuzz_target.hpp"

namespace fm = qelvok::file_manager;
using qelvok::fuzz::check;

QELVOK_FUZZ_TARGET(descriptors) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  const fm::ModDescriptor descriptor = fm::parse_mod_descriptor_text(text);
  (void)descriptor;
  const std::string once = fm::normalize_replace_path(text);
  check(fm::normalize_replace_path(once) == once, "normalising a replace path twice changed it");
  (void)fm::file_key(text);
}
