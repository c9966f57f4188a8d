// Export helpers of the base-game index cache.
#include "index/vanilla_export.hpp"

#include "support/unicode.hpp"

namespace qelvok::index::vanilla_cache {

// The result is not unique: "a b" and "a_b" both become "a_b", so a caller that needs distinct
// names must add something of its own. Empty text stays empty.
std::string sanitize_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    out.push_back('_');
    // Stepping by the decoded length skips the continuation bytes, so the two bytes of "é" give
    // one underscore instead of two.
    i += support::unicode::decode_utf8(text, i).length;
  }
  return out;
}

// Records own their texts, the type key included, so they do not depend on the index afterwards.
// An empty list gives no records.
std::vector<InstanceExportRecord> flatten_instances(std::string_view type_key,
                                                    const std::vector<type_index::TypeInstance>& instances) {
  std::vector<InstanceExportRecord> out;
  out.reserve(instances.size());
  for (const type_index::TypeInstance& instance : instances)
    out.push_back(InstanceExportRecord{std::string(type_key), instance.name, instance.file.str(),
                                       instance.primary_loc_key, instance.line, instance.end_line,
                                       instance.column, instance.end_column});
  return out;
}

}  // namespace qelvok::index::vanilla_cache
