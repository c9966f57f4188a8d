#pragma once
// The parse cache's records: a syntax tree with every token id replaced by its exact text
// (`CachedTree`), a file's parse errors (`CachedErrors`), and the error type of every parse-cache
// operation (`CacheError`). Their archive encodings live in `cache/archive_format`.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/cache_file.hpp"

namespace qelvok::cache {

// The error of a parse-cache operation. Display texts: "IO error: {}", "serialization error",
// "deserialization error: {}", "compression error".
struct CacheError {
  enum class Kind : std::uint8_t { Io, Serialization, Deserialization, Compression };
  Kind kind = Kind::Io;
  support::IoError io;  // Io and Compression
  std::string detail;   // Deserialization: the fixed text of the failed check

  static CacheError from_io(support::IoError error) { return CacheError{Kind::Io, std::move(error), {}}; }
  static CacheError compression(support::IoError error) {
    return CacheError{Kind::Compression, std::move(error), {}};
  }
  static CacheError deserialization(std::string text) { return CacheError{Kind::Deserialization, {}, std::move(text)}; }
  static CacheError serialization() { return CacheError{Kind::Serialization, {}, {}}; }

  std::string display() const;
  bool is_not_found() const { return kind == Kind::Io && io.kind == support::IoKind::NotFound; }
};

// A child reference: kind 0 entry, 1 bare value, 2 comment; index into that list.
struct CachedChildRef {
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  friend bool operator==(const CachedChildRef&, const CachedChildRef&) = default;
};

struct CachedPosition {
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const CachedPosition&, const CachedPosition&) = default;
};

// Tags: 0 token, 1 quoted, 2 float, 3 integer, 4 bool, 5 block.
struct CachedValue {
  std::uint8_t tag = 0;
  std::string text;                   // token, quoted
  double float_value = 0.0;           // float
  std::int64_t int_value = 0;         // integer
  std::uint8_t bool_value = 0;        // bool: 0 no, 1 yes
  std::vector<CachedChildRef> block;  // block
  friend bool operator==(const CachedValue&, const CachedValue&) = default;
};

struct CachedEntry {
  std::string key;
  CachedValue value;
  std::uint8_t op = 0;
  // The entry's positions in the tree's own order: start, after, value start, value end.
  CachedPosition positions[4];
  std::optional<std::uint8_t> colour;
  friend bool operator==(const CachedEntry&, const CachedEntry&) = default;
};

struct CachedBareValue {
  CachedValue value;
  CachedPosition start;
  CachedPosition end;
  std::optional<std::uint8_t> colour;
  friend bool operator==(const CachedBareValue&, const CachedBareValue&) = default;
};

struct CachedComment {
  std::uint32_t text_start = 0;
  std::uint32_t text_end = 0;
  CachedPosition start;
  CachedPosition end;
  friend bool operator==(const CachedComment&, const CachedComment&) = default;
};

struct CachedTree {
  std::vector<CachedChildRef> top_level;
  std::vector<CachedEntry> entries;
  std::vector<CachedBareValue> bare_values;
  std::vector<CachedComment> comments;
  std::string comment_text;
  friend bool operator==(const CachedTree&, const CachedTree&) = default;
};

struct CachedParseError {
  std::uint8_t kind = 0;  // 0 parse error, the only kind
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  std::string message;
  friend bool operator==(const CachedParseError&, const CachedParseError&) = default;
};

struct CachedIgnoreLine {
  std::uint32_t line = 0;
  std::vector<std::string> codes;
  friend bool operator==(const CachedIgnoreLine&, const CachedIgnoreLine&) = default;
};

struct CachedIgnores {
  std::uint64_t word = 0;
  std::vector<CachedIgnoreLine> lines;
  friend bool operator==(const CachedIgnores&, const CachedIgnores&) = default;
};

struct CachedErrors {
  std::vector<CachedParseError> errors;
  std::optional<CachedIgnores> ignores;
  friend bool operator==(const CachedErrors&, const CachedErrors&) = default;
};

// A line-to-codes map of ignored codes, with the word kept beside it.
struct IgnoreMap {
  std::map<std::uint32_t, std::set<std::string>> lines;
  std::uint64_t word = 0;
  friend bool operator==(const IgnoreMap&, const IgnoreMap&) = default;
};

}  // namespace qelvok::cache
