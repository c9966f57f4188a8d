#pragma once
// Localisation findings as validation findings, the form every published diagnostic starts from.
#include <memory>
#include <string>

#include "localization/checks.hpp"
#include "validation/diagnostic.hpp"

namespace qelvok::analysis::loc {

// Message, fix, code and severity copied; the line kept and the column one lower. The file is
// `shared_path` when it names the same file, else a new text.
validation::ValidationDiagnostic to_validation(localization::validation::LocalisationDiagnostic finding,
                                               const std::shared_ptr<const std::string>& shared_path);

}  // namespace qelvok::analysis::loc
