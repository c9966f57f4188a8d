#pragma once

// Parameters of workspace/didChangeWatchedFiles. Decoding (boost::json::value_to) throws
// boost::system::system_error for parameters of another shape.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qelvok::lsp::protocol {

// One reported change: the file's URI and its change type (1 created, 2 changed, 3 deleted; any
// other value is kept and ignored by the server).
struct FileEvent {
  std::string uri;
  std::int32_t type = 0;
};

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;  // in the editor's order
};

DidChangeWatchedFilesParams tag_invoke(boost::json::value_to_tag<DidChangeWatchedFilesParams>,
                                       const boost::json::value& v);

}  // namespace qelvok::lsp::protocol
