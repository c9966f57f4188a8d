#pragma once
// Reading rules files within a byte cap, and the small text helpers of the loader.
//
// It reads at most cap + 1 bytes, refuses a longer file, and decodes with the shared decoder:
// valid UTF-8 stays as it is, anything else is decoded as Windows-1252.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/text_decode.hpp"

namespace qelvok::rules {

using support::decode_text;
using support::TextEncoding;

// Why a capped read failed. Display texts: "IO error: {}" and
// "file exceeds the {} byte read cap: {}" (the cap, then the path).
struct FileScanError {
  enum class Kind : std::uint8_t { Io, FileTooLarge };
  Kind kind = Kind::Io;
  std::string io_message;        // the operating system's error text (Io)
  std::filesystem::path path;    // FileTooLarge
  std::uint64_t cap = 0;         // FileTooLarge

  std::string display() const;
};

struct CappedText {
  std::string text;
  TextEncoding encoding = TextEncoding::Utf8;
  std::uint64_t bytes_read = 0;
};

// Reads a file of at most `cap` bytes (the largest value means no cap). A file of exactly `cap`
// bytes is read whole; a longer one gives FileTooLarge.
std::variant<CappedText, FileScanError> read_text_file_capped(const std::filesystem::path& path,
                                                              std::uint64_t cap);


namespace load_text {

// Whether the UTF-8 text holds a Unicode white-space character.
bool contains_white_space(std::string_view text) noexcept;
// Splits at line feeds, dropping one carriage return before each line feed.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace load_text

}  // namespace qelvok::rules
