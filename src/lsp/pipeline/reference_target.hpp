#pragma once
// What a token refers to by the rules field it matched; the computation lives with the features
// in analysis, the server keeps its names.
#include "analysis/reference_target.hpp"

namespace qelvok::lsp {

using analysis::ReferenceTarget;

namespace navigation::helpers {
using analysis::navigation::helpers::field_reference_target;
using analysis::navigation::helpers::reference_target;
}  // namespace navigation::helpers

}  // namespace qelvok::lsp
