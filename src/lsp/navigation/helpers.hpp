#pragma once
// Small line scanners of navigation, by character column; they live with the features in
// analysis, the server keeps their names.
#include "analysis/line_finders.hpp"

namespace qelvok::lsp::navigation::helpers {

using analysis::navigation::helpers::find_unquoted_equals;
using analysis::navigation::helpers::find_word_in_line;

}  // namespace qelvok::lsp::navigation::helpers
