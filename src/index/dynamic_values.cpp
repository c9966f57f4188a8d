// Value texts, value-set writer lookups and interned-text comparison.
#include "index/dynamic_values.hpp"

#include <charconv>
#include <cmath>

#include "index/shared_text.hpp"

namespace qelvok::index {

namespace {
// Shortest fixed-notation digits that read back as the same double, with no exponent and no
// padding: 1.50 gives "1.5" and 2.0 gives "2".
std::string float_text(double value) {
  // Fixed notation can be long: the largest double takes 309 digits and the tiniest ones over 320
  // characters, so a small buffer would fail.
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, result.ptr);
}
}  // namespace

// An empty result is ambiguous: it comes from a block, from an id the table can't resolve, or from
// an empty text.
std::string type_index::value_to_string(const parser::Value& value,
                                        const string_table::StringTable& table) {
  switch (parser::value_tag(value)) {
    case parser::ValueTag::Token:
      return string_table::resolve(table, std::get<parser::Token>(value).text.exact).value_or(std::string());
    case parser::ValueTag::Quoted:
      return string_table::resolve(table, std::get<parser::Quoted>(value).text.exact).value_or(std::string());
    case parser::ValueTag::Float:
      return float_text(std::get<parser::Float>(value).value);
    case parser::ValueTag::Int:
      return std::to_string(std::get<parser::Int>(value).value);
    case parser::ValueTag::Bool:
      return std::get<parser::Bool>(value).value ? "yes" : "no";
    case parser::ValueTag::Block:
      return std::string();
  }
  return std::string();
}

// For an overlay id the view points into `spare`, so it holds only until `spare` is changed or
// destroyed; for other ids `spare` is left untouched and the view refers to the table's own text.
std::optional<std::string_view> text_view(const string_table::StringTable& table, string_table::StringId id,
                                          std::string& spare) {
  if (!string_table::is_overlay_id(id))
    return string_table::with_text(table, id, [](std::string_view text) { return text; });
  // Copies inside the callback, so the result doesn't depend on the stored text after the call
  // returns.
  const auto copied = string_table::with_text(table, id, [&spare](std::string_view text) {
    spare.assign(text);
    return true;
  });
  if (!copied) return std::nullopt;
  return std::string_view(spare);
}

// The pointer refers into `rules` and must not outlive that entry; null means no writer has this
// key.
const std::string* dynamic_values::leaf_writer_value_set(const rules::RuleSet& rules, std::string_view key) {
  if (rules.value_set_writers.empty()) return nullptr;
  const LowerName lower(key);
  auto it = rules.value_set_writers.find(lower.view());
  if (it == rules.value_set_writers.end()) return nullptr;
  return &it->second;
}

const std::vector<rules::ValueSetWrite>* dynamic_values::block_writer_fields(const rules::RuleSet& rules,
                                                                             std::string_view key) {
  if (rules.value_set_write_params.empty()) return nullptr;
  const LowerName lower(key);
  auto it = rules.value_set_write_params.find(lower.view());
  if (it == rules.value_set_write_params.end()) return nullptr;
  return &it->second;
}

// Returns 1 for equal, 0 for different and 2 when the id yields no text, so compare with 1 rather
// than testing for nonzero.
int dynamic_values::interned_eq_ignore_case(const string_table::StringTable& table,
                                            string_table::StringId id, std::string_view text) {
  const auto answer = string_table::with_text(
      table, id, [&](std::string_view stored) { return ascii_iequals(stored, text) ? 1 : 0; });
  return answer.value_or(2);
}

}  // namespace qelvok::index
