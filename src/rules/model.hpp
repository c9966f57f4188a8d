#pragma once
// The rule model: the vocabulary in which rules files describe a game's script language.
//
// Every type here is a plain value: built once while loading and immutable once the rule set is
// published. Copies are deep, except for rule lists (a `RuleList` is a shared,
// reference-counted array whose identity is the array itself) and for the rarely present
// members of options and fields, which are held one pointer wide and shared by reference count
// (see shared_value.hpp): a loaded rule set holds many entries, so an entry stays small.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "rules/shared_value.hpp"

namespace qelvok::rules {

// An owned, never-null box with value semantics (deep copy). Lets a variant hold itself.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&& other) noexcept : p_(std::move(other.p_)) {}
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    p_ = std::move(other.p_);
    return *this;
  }
  ~Box() = default;

  // A moved-from box is empty: it may be copied, compared, assigned to or destroyed.
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& get() { return *p_; }
  const T& get() const { return *p_; }

  friend bool operator==(const Box& a, const Box& b) {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// ---------------------------------------------------------------------------------------------
// Options and their parts

enum class RuleSeverity : std::uint8_t { Error, Warning, Information, Hint };

namespace reference_label {
struct Outgoing {
  std::string label;
  friend bool operator==(const Outgoing&, const Outgoing&) = default;
};
struct Incoming {
  std::string label;
  friend bool operator==(const Incoming&, const Incoming&) = default;
};
}  // namespace reference_label

struct ReferenceLabel : std::variant<reference_label::Outgoing, reference_label::Incoming> {
  using variant::variant;
  const std::string& label() const {
    return std::visit([](const auto& v) -> const std::string& { return v.label; }, *this);
  }
  bool is_outgoing() const { return index() == 0; }
};

struct ReplaceScopes {
  std::optional<std::string> root;
  std::optional<std::string> this_;  // `this` in the rules' wording
  std::vector<std::string> froms;    // 0 = from, 1 = fromfrom, ...
  std::vector<std::string> prevs;    // 0 = prev, 1 = prevprev, ...
  friend bool operator==(const ReplaceScopes&, const ReplaceScopes&) = default;
};

// The small members come first and share one word; the others are absent on most entries and
// are held one pointer wide each.
struct Options {
  std::int32_t min = 1;
  std::int32_t max = 1;  // "inf" is stored as 2147483647
  bool strict_min = true;
  bool leafvalue = false;
  bool comparison = false;
  std::optional<RuleSeverity> severity;
  std::optional<bool> default_bool;
  SharedOptional<std::string> description;
  SharedOptional<std::string> push_scope;
  SharedOptional<ReplaceScopes> replace_scopes;
  SharedList<std::string> required_scopes;
  SharedOptional<ReferenceLabel> reference_details;
  SharedOptional<std::string> error_if_only_match;
  friend bool operator==(const Options&, const Options&) = default;
};

// ---------------------------------------------------------------------------------------------
// Value types

namespace vt {
struct Enum {
  std::string name;
  friend bool operator==(const Enum&, const Enum&) = default;
};
struct Float {
  double min = 0.0;
  double max = 0.0;
  friend bool operator==(const Float&, const Float&) = default;
};
struct Bool {
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct Int {
  std::int32_t min = 0;
  std::int32_t max = 0;
  friend bool operator==(const Int&, const Int&) = default;
};
struct Percent {
  friend bool operator==(const Percent&, const Percent&) = default;
};
struct Date {
  friend bool operator==(const Date&, const Date&) = default;
};
struct DateTime {
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
struct Ck2Dna {
  friend bool operator==(const Ck2Dna&, const Ck2Dna&) = default;
};
struct Ck2DnaProperty {
  friend bool operator==(const Ck2DnaProperty&, const Ck2DnaProperty&) = default;
};
struct IrFamilyName {
  friend bool operator==(const IrFamilyName&, const IrFamilyName&) = default;
};
struct StlNameFormat {
  std::string text;
  friend bool operator==(const StlNameFormat&, const StlNameFormat&) = default;
};
struct MathExpr {
  friend bool operator==(const MathExpr&, const MathExpr&) = default;
};
}  // namespace vt

struct ValueType
    : std::variant<vt::Enum, vt::Float, vt::Bool, vt::Int, vt::Percent, vt::Date, vt::DateTime,
                   vt::Ck2Dna, vt::Ck2DnaProperty, vt::IrFamilyName, vt::StlNameFormat,
                   vt::MathExpr> {
  using variant::variant;
};

// ---------------------------------------------------------------------------------------------
// Type references: a name of an instance of a rule-defined type. The type name may carry a
// subtype selector after its first '.'.

namespace type_ref {
struct Simple {
  std::string name;
  friend bool operator==(const Simple&, const Simple&) = default;
};
struct Complex {
  SharedText prefix;
  SharedText name;
  SharedText suffix;
  friend bool operator==(const Complex&, const Complex&) = default;
};
}  // namespace type_ref

struct TypeRef : std::variant<type_ref::Simple, type_ref::Complex> {
  using variant::variant;
};

// ---------------------------------------------------------------------------------------------
// Fields: the key or value side of a rule

enum class MarkerKind : std::uint8_t { ColourField, IrCountryTag };

struct Field;

struct ValueField {
  ValueType value;
  friend bool operator==(const ValueField&, const ValueField&) = default;
};
struct SpecificField {
  std::string text;
  friend bool operator==(const SpecificField&, const SpecificField&) = default;
};
struct ScalarField {
  friend bool operator==(const ScalarField&, const ScalarField&) = default;
};
struct TypeField {
  TypeRef type;
  friend bool operator==(const TypeField&, const TypeField&) = default;
};
struct ScopeField {
  std::vector<std::string> scopes;
  friend bool operator==(const ScopeField&, const ScopeField&) = default;
};
struct LocalisationField {
  bool synced = false;
  bool is_inline = false;
  friend bool operator==(const LocalisationField&, const LocalisationField&) = default;
};
struct FilepathField {
  SharedOptional<std::string> prefix;
  SharedOptional<std::string> extension;
  friend bool operator==(const FilepathField&, const FilepathField&) = default;
};
struct IconField {
  std::string text;
  friend bool operator==(const IconField&, const IconField&) = default;
};
struct AliasValueKeysField {
  std::string category;
  friend bool operator==(const AliasValueKeysField&, const AliasValueKeysField&) = default;
};
struct AliasField {
  std::string category;
  friend bool operator==(const AliasField&, const AliasField&) = default;
};
struct SingleAliasField {
  std::string name;
  friend bool operator==(const SingleAliasField&, const SingleAliasField&) = default;
};
struct VariableSetField {
  std::string name;
  friend bool operator==(const VariableSetField&, const VariableSetField&) = default;
};
struct VariableGetField {
  std::string name;
  friend bool operator==(const VariableGetField&, const VariableGetField&) = default;
};
struct VariableField {
  bool is_int = false;
  bool is_32bit = false;
  double min = 0.0;
  double max = 0.0;
  friend bool operator==(const VariableField&, const VariableField&) = default;
};
struct ValueScopeMarkerField {
  bool is_int = false;
  double min = 0.0;
  double max = 0.0;
  friend bool operator==(const ValueScopeMarkerField&, const ValueScopeMarkerField&) = default;
};
struct ValueScopeField {
  bool is_int = false;
  double min = 0.0;
  double max = 0.0;
  friend bool operator==(const ValueScopeField&, const ValueScopeField&) = default;
};
struct MarkerField {
  MarkerKind kind = MarkerKind::ColourField;
  friend bool operator==(const MarkerField&, const MarkerField&) = default;
};
struct IgnoreMarkerField {
  friend bool operator==(const IgnoreMarkerField&, const IgnoreMarkerField&) = default;
};
struct IgnoreField {
  Box<Field> inner;
  friend bool operator==(const IgnoreField& a, const IgnoreField& b) { return a.inner == b.inner; }
};

struct Field
    : std::variant<ValueField, SpecificField, ScalarField, TypeField, ScopeField,
                   LocalisationField, FilepathField, IconField, AliasValueKeysField, AliasField,
                   SingleAliasField, VariableSetField, VariableGetField, VariableField,
                   ValueScopeMarkerField, ValueScopeField, MarkerField, IgnoreMarkerField,
                   IgnoreField> {
  using variant::variant;
};

// ---------------------------------------------------------------------------------------------
// Rules and rule lists

struct RuleEntry;

// An immutable sequence of `RuleEntry` shared by reference count. Two lists are the same list
// exactly when they hold the same array; equality compares identity, never content. A
// default-constructed list is empty and holds no array.
class RuleList {
 public:
  RuleList() = default;
  explicit RuleList(std::vector<RuleEntry> entries);

  std::size_t size() const;
  bool empty() const;
  const RuleEntry& operator[](std::size_t i) const;
  const RuleEntry* begin() const;
  const RuleEntry* end() const;

  // The address of the shared array (null for a list that never held one).
  const void* identity() const { return entries_.get(); }
  // Number of holders of the array (0 for a list without one).
  long use_count() const { return entries_.use_count(); }

  friend bool operator==(const RuleList& a, const RuleList& b) {
    return a.entries_ == b.entries_;
  }

 private:
  friend std::vector<RuleEntry>& unique_rule_list(RuleList& list);
  std::shared_ptr<std::vector<RuleEntry>> entries_;
};

struct NodeRule {
  Field left;
  RuleList rules;
  friend bool operator==(const NodeRule&, const NodeRule&) = default;
};
struct LeafRule {
  Field left;
  Field right;
  friend bool operator==(const LeafRule&, const LeafRule&) = default;
};
struct LeafValueRule {
  Field right;
  friend bool operator==(const LeafValueRule&, const LeafValueRule&) = default;
};
struct ValueClauseRule {
  RuleList rules;
  friend bool operator==(const ValueClauseRule&, const ValueClauseRule&) = default;
};
struct SubtypeRule {
  std::string name;
  bool positive = true;  // false when written with '!' before the name
  RuleList rules;
  friend bool operator==(const SubtypeRule&, const SubtypeRule&) = default;
};

struct Rule : std::variant<NodeRule, LeafRule, LeafValueRule, ValueClauseRule, SubtypeRule> {
  using variant::variant;
};

// A rule never travels without its options.
struct RuleEntry {
  Rule rule;
  Options options;
  friend bool operator==(const RuleEntry&, const RuleEntry&) = default;
};

inline RuleList::RuleList(std::vector<RuleEntry> entries)
    : entries_(std::make_shared<std::vector<RuleEntry>>(std::move(entries))) {}
inline std::size_t RuleList::size() const { return entries_ ? entries_->size() : 0; }
inline bool RuleList::empty() const { return size() == 0; }
inline const RuleEntry& RuleList::operator[](std::size_t i) const { return (*entries_)[i]; }
inline const RuleEntry* RuleList::begin() const {
  return entries_ ? entries_->data() : nullptr;
}
inline const RuleEntry* RuleList::end() const {
  return entries_ ? entries_->data() + entries_->size() : nullptr;
}

// The child list of an entry (`NodeRule`, `ValueClauseRule`, `SubtypeRule`), or null.
const RuleList* child_list(const Rule& rule);
RuleList* child_list(Rule& rule);

// Exclusive, writable access to a list's entries: the array itself when the caller's
// reference is the only one; otherwise a deep copy replaces the caller's reference and the
// other holders keep the old array. A list without an array gets a new, empty one.
std::vector<RuleEntry>& unique_rule_list(RuleList& list);

// Seen set of `collect_rule_lists`, keyed by list identity.
using RuleListSeenSet = boost::unordered_flat_set<const void*>;

// Walks every rule list reachable from `root`, each distinct list once, children before
// parents. Stops (answering true) as soon as the visitor answers true for an entry; lists
// finished completely are added to `seen` and appended to `out`. Empty lists are neither
// visited nor recorded.
bool collect_rule_lists(const RuleList& root,
                        const std::function<bool(const RuleEntry&)>& visitor,
                        RuleListSeenSet& seen, std::vector<RuleList>& out);

// ---------------------------------------------------------------------------------------------
// Complex-enum name trees

struct NameTreeEntry;

namespace name_tree {
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Entries {
  std::vector<NameTreeEntry> entries;
};
inline bool operator==(const Entries& a, const Entries& b);
}  // namespace name_tree

struct ComplexEnumNameTree : std::variant<name_tree::Empty, name_tree::Entries> {
  using variant::variant;
};

namespace name_tree {
struct Leaf {
  std::string key;
  bool is_name = false;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
struct Node {
  std::string key;
  ComplexEnumNameTree children;
  friend bool operator==(const Node&, const Node&) = default;
};
struct BareName {
  friend bool operator==(const BareName&, const BareName&) = default;
};
}  // namespace name_tree

struct NameTreeEntry : std::variant<name_tree::Leaf, name_tree::Node, name_tree::BareName> {
  using variant::variant;
};

namespace name_tree {
inline bool operator==(const Entries& a, const Entries& b) { return a.entries == b.entries; }
}  // namespace name_tree

// ---------------------------------------------------------------------------------------------
// Definitions held by a per-file (and the merged) rule set

struct PathOptions {
  std::vector<std::string> paths;
  std::vector<std::string> normalised_paths;  // derived when the rule set is finished
  std::optional<std::string> path_file;
  std::optional<std::string> path_extension;
  std::optional<std::string> path_file_folded;       // derived
  std::optional<std::string> path_extension_folded;  // derived
  bool path_strict = false;
  friend bool operator==(const PathOptions&, const PathOptions&) = default;
};

namespace skip_root_key {
struct Specific {
  std::string key;
  friend bool operator==(const Specific&, const Specific&) = default;
};
struct Any {
  friend bool operator==(const Any&, const Any&) = default;
};
struct Multiple {
  std::vector<std::string> keys;
  bool negated = false;
  friend bool operator==(const Multiple&, const Multiple&) = default;
};
}  // namespace skip_root_key

struct SkipRootKey
    : std::variant<skip_root_key::Specific, skip_root_key::Any, skip_root_key::Multiple> {
  using variant::variant;
};

struct TypeKeyFilter {
  std::vector<std::string> keys;
  bool negated = false;  // written with "<>"
  friend bool operator==(const TypeKeyFilter&, const TypeKeyFilter&) = default;
};

struct TypeLocalisation {
  std::string key;
  std::string prefix;
  std::string suffix;
  std::optional<std::string> explicit_key;
  std::optional<ReplaceScopes> replace_scopes;
  bool required = false;
  bool optional = false;
  bool primary = false;
  friend bool operator==(const TypeLocalisation&, const TypeLocalisation&) = default;
};

struct TypeModifier {
  std::string prefix;
  std::string suffix;
  std::string category;
  std::optional<std::string> description;
  bool templated = false;
  bool explicit_ = false;  // `explicit` in the rules' wording
  friend bool operator==(const TypeModifier&, const TypeModifier&) = default;
};

struct SubtypeDefinition {
  std::string name;
  std::vector<RuleEntry> rules;
  std::optional<std::string> type_key_field;
  std::vector<std::string> type_key_filter;
  std::vector<std::string> only_if_not;
  std::optional<std::string> display_name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> starts_with;
  std::optional<std::string> push_scope;
  std::vector<TypeLocalisation> localisation;
  std::vector<TypeModifier> modifiers;
  friend bool operator==(const SubtypeDefinition&, const SubtypeDefinition&) = default;
};

struct TypeDefinition {
  std::string name;
  PathOptions path_options;
  std::optional<std::string> name_field;
  std::optional<std::string> starts_with;
  std::optional<std::string> type_key_prefix;
  std::optional<TypeKeyFilter> type_key_filter;
  std::vector<SkipRootKey> skip_root_key;
  std::vector<std::string> graph_related_types;
  bool type_per_file = false;
  bool unique = false;
  bool should_be_used = false;
  bool severity_is_warning = false;
  std::vector<SubtypeDefinition> subtypes;
  std::vector<TypeLocalisation> localisation;
  std::vector<TypeModifier> modifiers;
  friend bool operator==(const TypeDefinition&, const TypeDefinition&) = default;
};

struct EnumDef {
  std::string name;
  std::string description;  // the documentation text, or a copy of the name
  std::vector<std::string> values;
  friend bool operator==(const EnumDef&, const EnumDef&) = default;
};

struct ComplexEnumDef {
  std::string name;
  std::string description;
  PathOptions path_options;
  ComplexEnumNameTree name_tree;
  bool start_from_root = false;
  friend bool operator==(const ComplexEnumDef&, const ComplexEnumDef&) = default;
};

// The converter stores only `TypeRule` (value 2); the other kinds are not made by rules files.
enum class RootRuleKind : std::uint8_t { TypeRule = 2 };

struct RootRule {
  RootRuleKind kind = RootRuleKind::TypeRule;
  std::string key;  // exactly as written
  RuleEntry entry;
  friend bool operator==(const RootRule&, const RootRule&) = default;
};

// alias[CATEGORY:NAME]: `key` is CATEGORY ':' NAME.
struct AliasDef {
  std::string key;
  RuleEntry entry;
  friend bool operator==(const AliasDef&, const AliasDef&) = default;
};

// single_alias[NAME].
struct SingleAliasDef {
  std::string name;
  RuleEntry entry;
  friend bool operator==(const SingleAliasDef&, const SingleAliasDef&) = default;
};

struct ModifierDef {
  std::string name;
  std::string category;  // empty when the value was a block
  friend bool operator==(const ModifierDef&, const ModifierDef&) = default;
};

struct ScopeDef {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> is_subscope_of;
  friend bool operator==(const ScopeDef&, const ScopeDef&) = default;
};

struct LinkDef {
  std::string name;
  std::optional<std::string> prefix;
  std::optional<std::string> output_scope;
  std::vector<std::string> input_scopes;
  std::vector<std::string> data_source;
  bool from_data = false;
  friend bool operator==(const LinkDef&, const LinkDef&) = default;
};

// ---------------------------------------------------------------------------------------------
// Small helpers

// The type name of a reference without its subtype selector (cut before the first '.').
std::string type_ref_base(const TypeRef& ref);

// prefix + instance name + suffix.
std::string expand_name_template(const TypeLocalisation& tmpl, std::string_view instance);
std::string expand_name_template(const TypeModifier& tmpl, std::string_view instance);

}  // namespace qelvok::rules
