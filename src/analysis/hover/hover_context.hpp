#pragma once
// What a hover knows about a position: in a script file the symbol under the cursor, the node
// there as texts, the alias category of its key, the rule's description and required scopes and
// the scopes in effect; in a rules file the type, enum or single alias referenced there.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qelvok::analysis::hover {

namespace symbol {
struct TypeReference {
  std::string type_name;  // a rules type, possibly with ".subtype"
  std::string name;       // the referenced instance as written, without the pattern's prefix and suffix
  friend bool operator==(const TypeReference&, const TypeReference&) = default;
};
struct LocalisationKey {
  std::string key;
  friend bool operator==(const LocalisationKey&, const LocalisationKey&) = default;
};
struct EnumValue {
  std::string enum_name;
  std::string value;
  friend bool operator==(const EnumValue&, const EnumValue&) = default;
};
struct FilePath {
  std::string path;
  friend bool operator==(const FilePath&, const FilePath&) = default;
};
struct Scope {
  std::string text;
  friend bool operator==(const Scope&, const Scope&) = default;
};
struct Variable {
  std::string name;
  std::string name_space;  // the variable set the rule names
  friend bool operator==(const Variable&, const Variable&) = default;
};
struct Plain {
  friend bool operator==(const Plain&, const Plain&) = default;
};
}  // namespace symbol

// What the token at the cursor refers to; the variant index is its tag.
using HoverSymbol = std::variant<symbol::TypeReference, symbol::LocalisationKey, symbol::EnumValue, symbol::FilePath,
                                 symbol::Scope, symbol::Variable, symbol::Plain>;

// The syntax node under the cursor as texts: a Field (key and value rendered as text; a block
// renders as the empty text) or a Value (a bare value's text).
struct CursorNode {
  enum class Kind : std::uint8_t { Field, Value };
  Kind kind = Kind::Field;
  std::string key;   // Field only
  std::string text;  // the Field's value, or the Value's text
  friend bool operator==(const CursorNode&, const CursorNode&) = default;
};

// Scope names at the cursor; only scopes the registry names are present.
struct HoverScopes {
  std::optional<std::string> current;
  std::optional<std::string> root;
  std::optional<std::string> prev;
  std::optional<std::string> resolved;  // only when the resolved scope is asked for
  std::vector<std::string> from;        // From, From.From, ...
  friend bool operator==(const HoverScopes&, const HoverScopes&) = default;
};

struct HoverContext {
  HoverSymbol symbol = symbol::Plain{};
  std::vector<std::string> required_scopes;
  CursorNode cursor_node;
  std::optional<std::string> category;
  std::optional<std::string> description;
  HoverScopes scopes;
};

// A reference in a rules file: "<name>" (a type), "enum[name]" or "complex_enum[name]" (an
// enum), "single_alias_right[name]" (a single alias).
struct RulesFileSymbol {
  enum class Kind : std::uint8_t { Type = 0, Enum = 1, SingleAlias = 2 };
  Kind kind = Kind::Type;
  std::string name;
  friend bool operator==(const RulesFileSymbol&, const RulesFileSymbol&) = default;
};

}  // namespace qelvok::analysis::hover
