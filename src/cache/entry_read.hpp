#pragma once
// Reading a parse-cache entry file with as few system calls as a lookup allows (private to the
// cache): opened relative to an opened folder, read whole without asking for its metadata first,
// closed. Only a read that fails, finds nothing or fills the buffer asks the metadata, so a file
// that is not regular is refused with the message a metadata check gives, and a large file is
// read with its size known.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cache/tree.hpp"

namespace qelvok::cache::workspace::detail {

// A byte buffer that keeps its bytes as they are when it grows or is reused (nothing is cleared
// before a read); one per thread, kept between lookups.
class ReadBuffer {
 public:
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t capacity() const { return capacity_; }
  // Room for at least `bytes`, the first `keep` bytes kept.
  std::uint8_t* room(std::size_t bytes, std::size_t keep);
  void set_size(std::size_t size) { size_ = size; }
  // Lets a buffer larger than `kept` go.
  void trim(std::size_t kept);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The five bytes that open a cache file.
struct FileHeader {
  const std::uint8_t* magic;  // four bytes
  std::uint8_t version;
  std::string_view refusal;  // the Deserialization text of any other start
};

// Reads the file `name` of `folder` (a descriptor of the opened folder, or -1: `name` is then
// opened by its path under `folder_path`) whole into `out`: following links and never waiting on a
// FIFO. The errors and their texts are those of `support::read_capped` for the file's path
// ("{path} is not a regular file", "{path} is over the {cap} byte cache read cap", the system's
// error of the open or the read), then the header refusal.
std::optional<CacheError> read_entry_file(int folder, const std::filesystem::path& folder_path, const char* name,
                                          std::uint64_t cap, const FileHeader& header, ReadBuffer& out);

// The decompressed archive of the ".qzb" file `name` (read as above) into `body`; `file` holds the
// file's bytes.
std::optional<CacheError> read_tree_file(int folder, const std::filesystem::path& folder_path, const char* name,
                                         ReadBuffer& file, support::Bytes& body);
// The validated error record of the ".qze" file `name` (read as above).
std::variant<CachedErrors, CacheError> read_errors_file(int folder, const std::filesystem::path& folder_path,
                                                         const char* name, ReadBuffer& file);

}  // namespace qelvok::cache::workspace::detail
