#pragma once
// Parameters whose values are uses: a definition that callers call with parameters (an instance
// of a type a name template makes calls of, such as a scripted effect or trigger) may use a
// parameter `$p$` in its body as a key (`$limit_trigger$ = yes` where triggers go), as a value the
// rules type (`add_idea = $idea$`), or pass it on to a call of its own (`other = { q = $p$ }`).
// A call `callee = { p = X }` then uses X as that place takes it.
//
// Each file records both sides: the places its definitions use their parameters at (with the
// decisions the rule walk made there, under its key guards), and the arguments of every block a
// name template may make a call (each key and value as a hash of its lower-cased text, at the
// value's position). The places are joined with the index into a table of what each callee's
// parameters take, kept with the workspace info and worked out again only when a file's places
// change or an index lookup it made answers otherwise; the calls are joined with the table at
// query time, so an edit of either file changes the answer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "info/file_reference.hpp"
#include "info/key_guards.hpp"
#include "info/name_template.hpp"
#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

struct WorkspaceInfo;

// What the rule walk made of a key as a use through the name templates, under a condition of the
// file's key guards (0: always): any template (a block the rules leave undescribed), the listed
// ones (indices into the name templates, ascending), or none.
struct ParameterDecision {
  std::uint32_t condition = 0;
  bool any = false;
  std::vector<std::uint32_t> templates;
  friend bool operator==(const ParameterDecision&, const ParameterDecision&) = default;
};

// One place where a definition's body uses one of its parameters.
struct ParameterPlace {
  enum class Kind : std::uint8_t {
    Key,     // `$p$` as a key: `decisions` are the key's
    Value,   // `$p$` as a value the rules type: `types`, each under its condition
    Passed,  // `$p$` as the value of `call_parameter` in a block keyed `call`: `decisions` are that key's
  };
  Kind kind = Kind::Key;
  std::string type;        // the definition's type, without a subtype
  std::string definition;  // its name as written
  std::string parameter;   // ASCII-lower-cased
  std::vector<ParameterDecision> decisions;
  std::vector<std::pair<std::uint32_t, std::string>> types;
  std::string call;            // without one pair of enclosing quotes
  std::string call_parameter;  // ASCII-lower-cased
  friend bool operator==(const ParameterPlace&, const ParameterPlace&) = default;
};

// One argument of a block that may be a call: `key = value` with a word or quoted value. Every
// such block of every file has its arguments recorded, so a record is kept to 24 bytes: texts are
// compared by a 32-bit hash, and only those of the arguments of a callee's calls with the few
// spellings of one name are compared (a rename still reads each place's text before it edits).
struct CallArgument {
  parser::Position call;   // the start of the block's statement (its key)
  parser::Position value;  // the value's first character, inside its quotes
  std::uint32_t key = 0;   // parameter_hash of the argument's key
  std::uint32_t text = 0;  // parameter_hash of the value, without its quotes
  friend bool operator==(const CallArgument&, const CallArgument&) = default;
};

struct FileParameters {
  std::vector<ParameterPlace> places;
  std::vector<CallArgument> arguments;  // by call, then in document order
  bool empty() const noexcept { return places.empty() && arguments.empty(); }
};

// The hash parameters and arguments are compared by: of the text with ASCII letters lower-cased.
std::uint32_t parameter_hash(std::string_view text);

// The parameter a key or value names when it is one reference `$name$` (or `$name|default$`) and
// nothing else; empty otherwise.
std::string_view parameter_reference(std::string_view text);

// One file's places and arguments. `instances` are the file's definitions by type, `keys` what
// the rule walk made of its keys, `references` its rule-walk references (with their conditions).
FileParameters collect_file_parameters(const parser::ParsedFile& parsed, const string_table::StringTable& table,
                                       std::span<const NameTemplate> templates,
                                       const index::type_index::TypeCollection& instances, const KeyUses& keys,
                                       std::span<const FileReference> references);

// The arguments of the block-valued statement `entry` (its word and quoted values).
void append_call_arguments(const parser::ParsedFile& parsed, const string_table::StringTable& table,
                           const parser::Entry& entry, std::vector<CallArgument>& out);

// Filing (write lock): the file's record replaces its former one; removal forgets it.
void store_file_parameters(WorkspaceInfo& info, const std::string& file, FileParameters parameters);
void remove_file_parameters(WorkspaceInfo& info, std::string_view file);
// Digest of the file's places and arguments (0 when it has none).
std::uint64_t file_parameters_digest(const WorkspaceInfo& info, std::string_view file);

// The recorded arguments of the call whose statement starts at `call` in the file (read lock).
std::span<const CallArgument> recorded_call_arguments(const WorkspaceInfo& info, std::string_view file,
                                                      parser::Position call);

// What one parameter of a definition takes, its places resolved against the index (through the
// calls it is passed on to, too): the name templates that may make a call of the value (`any`:
// every one), the types the rules give it as a value, and whether some place takes it where no
// call and no type can be told (a key that no template may make).
struct ParameterTake {
  std::string parameter;  // ASCII-lower-cased
  std::uint32_t hash = 0;  // parameter_hash of `parameter`
  std::vector<std::uint32_t> templates;
  bool any = false;
  std::vector<std::string> types;
  bool untold = false;
};
struct ParameterCallee {
  std::string type;
  std::string name;  // as its definition writes it
  std::vector<ParameterTake> parameters;
};

// Every definition with a parameter that takes something, as the index of the moment reads the
// places, with what it was worked out from: the places' digest and epoch (see WorkspaceInfo), the
// templates, and the answer of every index lookup the join made.
struct ParameterTable {
  std::vector<ParameterCallee> callees;
  // The callee of that type and name (ASCII case ignored); none when it takes nothing.
  const ParameterCallee* find(std::string_view type, std::string_view name) const;

  support::TextMap<std::uint32_t> by_key;  // "type\x1Flower-cased name" -> index into `callees`
  std::uint64_t places_sum = 0;
  std::uint64_t places_epoch = 0;
  std::vector<NameTemplate> templates;
  struct Lookup {
    SharedText type;
    SharedText lower_name;
    bool found = false;
  };
  std::vector<Lookup> lookups;
  bool reusable = true;  // false: it read what no lookup above stands for
};

// The cell the workspace info keeps its table in: one builder at a time, readers share the result.
struct ParameterTableCell {
  std::mutex mutex;
  std::shared_ptr<const ParameterTable> value;
};

// The table for the index of the moment: the kept one while nothing it was worked out from has
// changed, else worked out anew and kept (read lock; the cell serialises builders).
std::shared_ptr<const ParameterTable> parameter_table(const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                                                      const index::type_index::TypeIndex& index);

// The table's callees, worked out afresh (read lock).
std::vector<ParameterCallee> parameter_callees(const WorkspaceInfo& info, std::span<const NameTemplate> templates,
                                               const index::type_index::TypeIndex& index);

}  // namespace qelvok::info
