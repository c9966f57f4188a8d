#pragma once

// Parameters of the workspace notifications, as the server uses them once decoded. Decoding
// (boost::json::value_to) throws boost::system::system_error for parameters of another shape.

#include <boost/json/fwd.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace qelvok::lsp::protocol {

// workspace/didCreateFiles and workspace/didDeleteFiles: the "uri" of every file.
struct FileUrisParams {
  std::vector<std::string> uris;
};

struct FileRename {
  std::string old_uri;  // "oldUri"
  std::string new_uri;  // "newUri"
};

// workspace/didRenameFiles.
struct RenameFilesParams {
  std::vector<FileRename> files;
};

// workspace/didChangeWorkspaceFolders: the "uri" of every added and removed folder.
struct WorkspaceFoldersChange {
  std::vector<std::string> added;    // folder URI texts, in the editor's order
  std::vector<std::string> removed;
};

// workspace/didChangeConfiguration: the "settings" member, null when absent.
struct DidChangeConfigurationParams {
  boost::json::value settings;
};

FileUrisParams tag_invoke(boost::json::value_to_tag<FileUrisParams>, const boost::json::value& v);
RenameFilesParams tag_invoke(boost::json::value_to_tag<RenameFilesParams>, const boost::json::value& v);
WorkspaceFoldersChange tag_invoke(boost::json::value_to_tag<WorkspaceFoldersChange>,
                                  const boost::json::value& v);

// Takes the settings out of the parameters; anything but an object gives null settings.
DidChangeConfigurationParams take_configuration_params(boost::json::value&& params);

}  // namespace qelvok::lsp::protocol
