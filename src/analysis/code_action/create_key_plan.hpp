#pragma once
// The edits of the create-localisation-key action: each planned key becomes document-change
// operations (create the generated file, or a text document edit of an existing file), and plans
// whose keys go into the same new file are merged into the first plan's action. Works on texts the
// caller has read; reads no file and takes no lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelvok::analysis::code_action {

struct LocKeyTarget {
  enum class Kind : std::uint8_t { AfterKey, ExistingFile, NewFile };
  Kind kind = Kind::NewFile;
  std::string uri;
  std::string anchor;  // AfterKey: the sibling key
};

struct KeyPlan {
  std::string title;
  std::string key;
  std::vector<std::pair<std::string, LocKeyTarget>> targets;  // (language name, target) per language
  std::size_t diagnostic = 0;                                 // index of the diagnostic that asked
};

struct SnapshotText {
  std::optional<std::int32_t> version;  // present for a document open in the editor
  const std::string* text = nullptr;
};
using SnapshotLookup = std::function<std::optional<SnapshotText>(const std::string& uri)>;

struct KeyTextEdit {
  std::uint32_t start_line = 0, start_character = 0, end_line = 0, end_character = 0;
  std::string new_text;
};

struct KeyOperation {
  bool create = false;  // a create-file operation (overwrite false, ignoreIfExists true)
  std::string uri;
  std::optional<std::int32_t> version;
  std::vector<KeyTextEdit> edits;
};

struct KeyAction {
  std::string title;
  std::vector<std::size_t> diagnostics;  // the plan's first, then those merged in
  std::vector<KeyOperation> operations;
};

// The actions of the plans, in plan order; a plan whose target file is missing from the snapshot,
// cannot be parsed or no longer holds its anchor gets none, and so do the plans that depend on it.
std::vector<KeyAction> create_key_actions(const std::vector<KeyPlan>& plans, const SnapshotLookup& snapshot,
                                          const std::string& encoding);

}  // namespace qelvok::analysis::code_action
