#pragma once
// Joining the per-file rule sets into one.
#include "rules/rule_set.hpp"

namespace qelvok::rules {

// Appends one file's definitions to the joined rule set, in file order: lists are appended,
// value sets accumulate their values, a later modifier category replaces an earlier one, link
// names and localisation commands are united. Nothing is de-duplicated; derived members of the
// file's rule set are dropped.
void merge_converted_file(RuleSet& joined, RuleSet&& file);

}  // namespace qelvok::rules
