#pragma once
// What a token written in a script refers to, under the server's names (the computation lives in
// analysis/navigation/reference_target).
#include "analysis/navigation/reference_target.hpp"

namespace qelvok::lsp {

using ReferenceTarget = analysis::navigation::ReferenceTarget;

namespace navigation::helpers {
using analysis::navigation::field_reference_target;
using analysis::navigation::reference_target;
}  // namespace navigation::helpers

}  // namespace qelvok::lsp
