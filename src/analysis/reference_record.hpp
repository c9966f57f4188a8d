#pragma once
// One reference of a document to a definition, as the workspace info reports it and the
// open-document dependency graph keeps it.
#include <memory>
#include <string>

#include "parser/tree.hpp"

namespace qelvok::analysis {

struct ReferenceRange {
  parser::Position start;
  parser::Position end;
  friend bool operator==(const ReferenceRange&, const ReferenceRange&) = default;
};

struct ReferenceRecord {
  std::string type;
  std::string name;  // as written
  std::shared_ptr<const std::string> file;
  ReferenceRange full_range;
  ReferenceRange name_range;
  bool from_template = false;  // matched through a name template
};

}  // namespace qelvok::analysis
