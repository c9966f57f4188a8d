#pragma once
// The fix edit and payload of the server's code actions: the plain types of analysis.
#include "analysis/code_action/fix_edit.hpp"

namespace qelvok::lsp::code_action {

using analysis::code_action::FixEdit;
using analysis::code_action::FixPayload;

}  // namespace qelvok::lsp::code_action
