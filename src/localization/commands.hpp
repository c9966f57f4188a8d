#pragma once
// The localisation command checks: every `[...]` command of a key's stored entry is walked from
// the scope a script is in where it uses the key, segment by segment, and must name known
// commands, valid scope links in the right scope, known scripted GUI callbacks, variables or
// scripted localisation.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "game/scope_engine/engine.hpp"
#include "game/scope_registry.hpp"
#include "localization/model.hpp"
#include "support/text_map.hpp"
#include "validation/entry.hpp"

namespace qelvok::localization {

namespace scope_engine {

// Applies one segment of a localisation command to the stack: a "hidden:" marker is dropped,
// data prefixes and '@' values are dynamic (the any scope pushed, reported as `DynamicTarget`),
// dotted paths and scope keywords go to the scope engine, and any other name is a link of the
// registry, accepted or not in the current scope.
game::ScopeResolution resolve_command_segment(game::ScopeStack& stack, std::string_view text);

}  // namespace scope_engine

namespace validation {

using CommandCheckContext = ::qelvok::validation::CommandCheckContext;
using CommandMessage = ::qelvok::validation::CommandMessage;
using NamePredicate = std::function<bool(std::string_view)>;

enum class SegmentClass : std::uint8_t { Unknown = 0, KnownCommand = 1, Skip = 2, KnownFinalCommand = 3 };

// What a segment's scope step means to the command walk.
struct SegmentOutcome {
  enum class Kind : std::uint8_t {
    Resolved = 0,
    Dynamic = 1,
    NoScopeChangeLast = 2,
    NoScopeChange = 3,
    WrongScope = 4,
    NotFound = 5,
  };
  Kind kind = Kind::NotFound;
  game::scope_resolution::WrongScope wrong;  // only for WrongScope
};

namespace command_finding {
struct WrongScope {
  std::string command;
  std::vector<game::ScopeId> expected;
  game::ScopeId current = game::kAnyScope;
  friend bool operator==(const WrongScope&, const WrongScope&) = default;
};
struct NotInDataType {
  std::string name;
  friend bool operator==(const NotInDataType&, const NotInDataType&) = default;
};
struct UnknownCommand {
  std::string name;
  friend bool operator==(const UnknownCommand&, const UnknownCommand&) = default;
};
struct UnknownGuiCallback {
  std::string name;
  friend bool operator==(const UnknownGuiCallback&, const UnknownGuiCallback&) = default;
};
}  // namespace command_finding

using CommandFinding = std::variant<command_finding::WrongScope, command_finding::NotInDataType,
                                    command_finding::UnknownCommand, command_finding::UnknownGuiCallback>;

// The class of a segment name (already ASCII lower-cased); `known_names` may be absent (empty).
SegmentClass classify_segment(std::string_view name, bool is_last, bool question_is_dynamic, bool parameter_is_dynamic,
                              const support::TextSet* known_names);

SegmentOutcome segment_outcome(game::ScopeResolution resolution, bool is_last);

// Names that are not validated (empty, holding ':' or '$', numbers) or that the predicate knows;
// false without a predicate.
bool name_is_acceptable(std::string_view text, const NamePredicate& predicate);

// Whether the segment names a scripted GUI callback ('!'); an unknown one is reported.
bool check_gui_callback_segment(std::string_view text, const NamePredicate& predicate,
                                std::vector<CommandFinding>& findings);

// The findings of an entry's commands walked from `initial_scope`: simple commands first, then
// chains, at most one finding each.
std::vector<CommandFinding> check_commands(const LocalisationEntry& entry, game::ScopeId initial_scope,
                                           const CommandCheckContext& context);

// Code, severity and message of a finding; `key` is the key as the script writes it.
CommandMessage command_message(const CommandFinding& finding, std::string_view key,
                               const game::ScopeRegistry* registry);

}  // namespace validation
}  // namespace qelvok::localization
