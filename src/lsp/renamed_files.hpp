#pragma once
// What the server keeps per file URI when a file moves to a new URI or is forgotten.
//
// Stand-in, until watched-file handling lands: only the registries that exist are handled (the
// two localisation-key registries are re-keyed; the localisation text table and key-location
// index are still empty records), and the old file's contributions are removed from the
// workspace info, the inline-script registry and the usage records.
#include <optional>
#include <string_view>

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::server {

// With a new URI that differs from the old one, the old URI's per-file registry entries move to
// the new URI (entries the new URI had are dropped first); without one they are dropped. In
// both cases the old file's contributions are removed from the indexes.
void forget_renamed_files(const ServerHandle& handle, std::string_view old_uri, std::optional<std::string_view> new_uri);

}  // namespace qelvok::lsp::server
