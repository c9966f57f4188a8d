#pragma once
// The per-run helpers of validation that every check shares.
#include <string_view>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::validation::ctx {

// The end of an entry's key: the key's start line, and its start column plus the number of
// characters of the key's exact text (saturating at 65535). When the key's id does not resolve,
// the characters of `key_text` (supplied by the caller) are counted instead.
parser::Position key_end(const parser::Entry& entry, std::string_view key_text,
                         const string_table::StringTable& table);

}  // namespace qelvok::validation::ctx
