#pragma once
// Semantic tokens of one parsed game-script document: a walk over the tree that gives every
// comment, key, operator and leaf value a token type, following the rules of each clause when
// rules are given (alias keys are functions, keys that declare type instances are types, values
// that refer to instances, enum values, scopes or variables get their own types), then the
// relative encoding of the LSP wire format.
//
// Lines are 0-based in tokens; columns and lengths are in position units of the negotiated
// encoding (characters for exactly "utf-32", UTF-16 code units otherwise). Tokens never span
// lines. A walk makes at most 2000 rules-at-position lookups, one of them on the top level.
//
// The rule-context helpers (`rules_at_first_child`, `child_rules`, `value_clause_rules`) are
// shared with the other rules-guided document walks (colours, links).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"
#include "validation/entry.hpp"
#include "validation/file_type.hpp"

namespace qelvok::analysis::semantic {

// Legend indices: the order the server announces.
enum TokenType : std::uint32_t {
  kComment = 0,
  kProperty = 1,
  kOperator = 2,
  kNumber = 3,
  kString = 4,
  kKeyword = 5,
  kType = 6,
  kEnumMember = 7,
  kVariable = 8,
  kNamespace = 9,
  kFunction = 10,
};
inline constexpr std::uint32_t kTokenTypeCount = 11;
// Modifier bit 0.
inline constexpr std::uint32_t kDeclaration = 1;

// Rules-at-position lookups one walk may make.
inline constexpr std::int32_t kLookupBudget = 2000;

struct AbsoluteToken {
  std::uint32_t line = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint32_t token_type = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const AbsoluteToken&, const AbsoluteToken&) = default;
};

// The relative form: each token measured from the one before it.
struct SemanticToken {
  std::uint32_t delta_line = 0;
  std::uint32_t delta_start = 0;
  std::uint32_t length = 0;
  std::uint32_t token_type = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const SemanticToken&, const SemanticToken&) = default;
};

// The lines whose tokens are wanted: 1-based, both included.
struct LineRange {
  std::uint32_t first = 1;
  std::uint32_t last = 1;
};

// What a rules-guided walk needs besides the tree: the validation inputs (whose string table
// covers the tree's overlay) and the document's path relative to the workspace root.
struct RuleInputs {
  const validation::ValidationInputs& inputs;
  std::string_view path;
};

// The tokens of a document (or of the lines of `range`), in walk order. `line_starts` holds the
// byte offset of every line of `text` (0, then one past every '\n').
std::vector<AbsoluteToken> collect_document_tokens(const parser::ParsedFile& tree,
                                                   const string_table::StringTable& strings, std::string_view text,
                                                   std::span<const std::uint32_t> line_starts,
                                                   std::string_view encoding, const RuleInputs* rule_inputs,
                                                   std::optional<LineRange> range);

// Drops empty tokens, orders the rest by (line, start) keeping walk order among equals, and
// makes each relative to the one before it.
std::vector<SemanticToken> encode_tokens(std::vector<AbsoluteToken> tokens);

// The tokens as the wire carries them: five values per token.
std::vector<std::uint32_t> flatten(std::span<const SemanticToken> tokens);
// `flatten(encode_tokens(tokens))` without the list in between.
std::vector<std::uint32_t> encode_flat(std::vector<AbsoluteToken> tokens);

// `encode_flat(collect_document_tokens(...))`, the walk writing its tokens straight into the one
// array that is then encoded in place (sized up front for a whole document).
std::vector<std::uint32_t> encoded_document_tokens(const parser::ParsedFile& tree,
                                                   const string_table::StringTable& strings, std::string_view text,
                                                   std::span<const std::uint32_t> line_starts,
                                                   std::string_view encoding, const RuleInputs* rule_inputs,
                                                   std::optional<LineRange> range);

// The one edit that turns an old token list into a new one (flat lists, five values per token):
// `start` and `delete_count` count values; `data` holds the inserted values (empty when nothing is
// inserted). None when the lists are equal.
struct TokenEdit {
  std::uint32_t start = 0;
  std::uint32_t delete_count = 0;
  std::vector<std::uint32_t> data;
  friend bool operator==(const TokenEdit&, const TokenEdit&) = default;
};
std::optional<TokenEdit> token_edits(std::span<const std::uint32_t> old_data, std::span<const std::uint32_t> new_data);

// The character extent of the value that starts at or after `column` (white space skipped): a
// quoted text to its closing quote (escapes skipped; to the end of the line when unclosed), or a
// bare token up to white space, '#', '{' or '}'. None at a '#', '{', '}' or the end of the line.
std::optional<std::pair<std::uint32_t, std::uint32_t>> value_extent(std::span<const char32_t> line,
                                                                    std::uint32_t column);

// The rules of the blocks under the given rules: the child rules of every node rule, a subtype
// block among them replaced by its rules (one level, every subtype).
std::vector<const rules::RuleEntry*> child_rules(std::span<const rules::RuleEntry* const> matched);

// Copies of the rules inside every value-clause rule of the list, in order.
std::vector<rules::RuleEntry> value_clause_rules(const rules::RuleList& pairs);

// The rules of the clause that holds a child list, asked at its first entry (else its first bare
// value); none for a list without either or where no rules apply.
std::optional<rules::RuleList> rules_at_first_child(const parser::ParsedFile& tree,
                                                    const validation::ValidationInputs& inputs,
                                                    validation::resolve::ResolvedFile& resolved,
                                                    std::span<const parser::ChildRef> children);
// The same, resolving the document's path first.
std::optional<rules::RuleList> resolve_rules_at_first_child(const parser::ParsedFile& tree,
                                                            const validation::ValidationInputs& inputs,
                                                            std::string_view path,
                                                            std::span<const parser::ChildRef> children);

}  // namespace qelvok::analysis::semantic
