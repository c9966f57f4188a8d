#pragma once
// The text key under which a path is stored in maps keyed by text.
#include <filesystem>
#include <string>

namespace qelvok::file_manager {

// The path's text when it is valid UTF-8; otherwise a NUL, "qelvok-path:" and two lower-case
// hexadecimal digits for every byte of the path.
std::string path_key(const std::filesystem::path& path);

}  // namespace qelvok::file_manager
