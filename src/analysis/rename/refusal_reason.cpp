/*
 * Builds the messages for a rename that finds nothing to edit. One names the entities and the
 * localisation key that share the word's spelling, then says what the rules read at the word
 * instead; the other reports that a known name has no place to edit.
 */
#include "analysis/rename/refusal_reason.hpp"

namespace qelvok::analysis::rename {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// What the rules read at the word, as the end of the refusal.
std::string reading(const navigation::ReferenceTarget* target) {
  using Kind = navigation::ReferenceTarget::Kind;
  // A null target is worded like one of kind Nothing.
  switch (target ? target->kind : Kind::Nothing) {
    case Kind::EnumValue:
      return "the rules read it as a value of the enum " + quoted(target->first.value_or(""));
    case Kind::Scope:
      return "the rules read it as a scope";
    case Kind::FilePath:
      return "the rules read it as a file path";
    case Kind::Variable:
      return "the rules read it as a variable";
    case Kind::LocalisationKey:
      return "the rules read it as a localisation key no localisation file of the workspace defines";
    case Kind::TypeReference:
      return "the rules read it as none of them";
    case Kind::Nothing:
      break;
  }
  return "the rules read no reference at it";
}

}  // namespace

std::optional<RenameError> nothing_to_rename_error(std::string_view word, const navigation::ReferenceTarget* target,
                                                   const SameSpelling& named) {
  // With nothing else spelled like the word there is nothing to contrast it with, so no error is
  // made here.
  if (named.empty()) return std::nullopt;
  std::vector<std::string> others;
  for (const auto& type : named.entity_types) others.push_back("the " + type + " " + quoted(word));
  if (named.localisation_key) others.push_back("the localisation key " + quoted(word));
  std::string listed;
  for (std::size_t i = 0; i < others.size(); ++i) {
    // Only the last item is joined with "nor": three items read "A, B nor C", two read "A nor B",
    // and one stands alone.
    if (i > 0) listed += i + 1 == others.size() ? " nor " : ", ";
    listed += others[i];
  }
  return cancelled_error(quoted(word) + " here is not " + listed + ": " + reading(target) +
                         "; rename from a definition or a use instead");
}

RenameError no_places_error(std::string_view type_key, std::string_view name) {
  return cancelled_error("found no definition or use of " + std::string(type_key) + " " + quoted(name) +
                         " to edit");
}

}  // namespace qelvok::analysis::rename
