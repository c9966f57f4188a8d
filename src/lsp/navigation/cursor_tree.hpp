#pragma once
// The syntax tree a cursor reading looks at and the parser column of the cursor's token on it: an
// open document's current tree, or, where the request reads closed files too, the file's text on
// disk parsed, so that its answer is the one the same file open would give. A closed file's tree
// is kept for the requests that follow while the file is unchanged (navigation/closed_trees.hpp);
// a closed script file over the scan's size cap is neither read nor parsed and names nothing, as
// the scan left it unread.
#include <cstdint>
#include <optional>
#include <string>

#include "lsp/documents/document_store.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation {

// Which documents a cursor reading reads.
enum class CursorDocuments : std::uint8_t {
  Open,        // an open document only
  OpenOrDisk,  // an open document, else the script file on disk
};

struct CursorTree {
  SharedTree tree;
  std::uint32_t column = 0;  // at most 65535
};

// The tree of `uri` and the column of the token at (line 0-based, character in position units),
// read as every token-reading request reads a position (white space between statements names
// nothing; past the line's end its last token answers; a carriage return takes no column; on the
// first line of a file read from disk that begins with a byte-order mark, the editor's position
// counts from after the mark). None when there is no tree or the cursor names nothing. An open
// document whose text is gone meanwhile keeps the character as its column.
rt::Task<std::optional<CursorTree>> cursor_tree(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                std::uint32_t character, CursorDocuments documents);

}  // namespace qelvok::lsp::navigation
