#pragma once
// UTF-16 script files: the workspace scan and the watched refresh leave them unread (recorded as
// `UnreadReason::Utf16`) and tell the modder about each file once, with a line in the editor's log
// (window/logMessage, type 2): "Qelvok: did not read {path}: UTF-16 text is not read; save the
// file as UTF-8." The same line is shown as a warning (window/showMessage, type 2) for the first
// three files of one report; one more warning counts the rest.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::scan {

// The warning's text for one file.
std::string utf16_notice(std::string_view uri);

// Records the files as unread UTF-16 text and tells the modder about those not told of yet.
// With `whole_read` (a scan that read every file), the files told of before and not among
// `uris` are forgotten first: read as text or gone since, they are told of again when they
// turn up as UTF-16 once more. Nothing is sent after shutdown was requested.
rt::Task<void> note_utf16_files(std::shared_ptr<ServerHandle> handle, std::vector<std::string> uris,
                                bool whole_read = false);

// The file was read as text or removed: no longer recorded as UTF-16 text, and told of again
// the next time it is.
void forget_utf16_file(ServerState& state, std::string_view uri);

}  // namespace qelvok::lsp::scan
