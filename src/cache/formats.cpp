// The ".qzb" and ".qze" file formats and the error type of the parse cache.
#include <algorithm>
#include <cstring>

#include "cache/archive_format.hpp"
#include "cache/entry_read.hpp"
#include "cache/workspace.hpp"
#include "support/zstd_frame.hpp"

namespace qelvok::cache {

std::string CacheError::display() const {
  // Each case returns, and a CacheError carries io only for Io and Compression and detail only for
  // Deserialization, so the text draws on the field that its kind fills.
  switch (kind) {
    case Kind::Io:
      return "IO error: " + io.message;
    case Kind::Serialization:
      return "serialization error";
    case Kind::Deserialization:
      return "deserialization error: " + detail;
    // The stored io error stays out of this text; a caller that wants the cause must read the io
    // field.
    case Kind::Compression:
      return "compression error";
  }
  // Reached only when kind holds a value outside the four enumerators.
  return {};
}

namespace workspace {

namespace fs = std::filesystem;

namespace {

// Readers compare exactly four bytes, the closing zero included. FileHeader keeps a bare pointer
// to this array, which static storage keeps valid.
constexpr std::uint8_t kTreeMagic[4] = {'Q', 'Z', 'B', 0};
constexpr std::uint8_t kErrorsMagic[4] = {'Q', 'Z', 'E', 0};

// Passes magic, version and body as three pieces, so they need not be joined in memory here. The
// body therefore starts at offset 5, the offset both readers skip; a longer header would have to
// change them and the header check in read_entry_file together.
std::optional<CacheError> write_file(const fs::path& target, const std::uint8_t (&magic)[4], std::uint8_t version,
                                     std::span<const std::uint8_t> body) {
  const std::uint8_t version_byte[1] = {version};
  if (auto err = support::write_atomic(target, {std::span<const std::uint8_t>(magic), version_byte, body},
                                       support::RenameFallback::ReplaceTarget))
    return CacheError::from_io(std::move(*err));
  return std::nullopt;
}

}  // namespace

// Encoding and compression both finish before the target is touched, so a failure in either leaves
// an existing file as it was.
std::optional<CacheError> write_ast(const CachedTree& tree, const fs::path& target) {
  auto archive = archive_format::encode_tree(tree);
  if (!archive) return CacheError::serialization();
  support::Bytes compressed;
  if (auto err = support::zstd::compress(*archive, kCompressionLevel, compressed))
    return CacheError::compression(std::move(*err));
  return write_file(target, kTreeMagic, kTreeVersion, compressed);
}

namespace detail {

std::optional<CacheError> read_tree_file(int folder, const fs::path& folder_path, const char* name, ReadBuffer& file,
                                         support::Bytes& body) {
  // Cleared first, so a reused body holds no earlier tree when the read fails.
  body.clear();
  if (auto err = read_entry_file(folder, folder_path, name, kTreeReadCap,
                                 FileHeader{kTreeMagic, kTreeVersion, kBadTreeHeader}, file))
    return err;
  // A successful read guarantees at least five bytes, so subspan(5) stays in range; a file of
  // exactly five bytes passes an empty frame. The body has its own cap because a small file can
  // expand to far more than its size on disk.
  if (auto err = support::zstd::decompress_capped(file.bytes().subspan(5), kTreeBodyCap, body))
    return CacheError::compression(std::move(*err));
  return std::nullopt;
}

std::variant<CachedErrors, CacheError> read_errors_file(int folder, const fs::path& folder_path, const char* name,
                                                         ReadBuffer& file) {
  if (auto err = read_entry_file(folder, folder_path, name, kErrorsReadCap,
                                 FileHeader{kErrorsMagic, kErrorsVersion, kBadErrorsHeader}, file))
    return std::move(*err);
  // Records are read by offset with memcpy: the body needs no alignment of its own.
  auto decoded = archive_format::decode_errors(file.bytes().subspan(5));
  // The decoder reports failure as a text, which becomes the detail of a Deserialization error.
  if (auto* text = std::get_if<std::string>(&decoded)) return CacheError::deserialization(std::move(*text));
  return std::move(std::get<CachedErrors>(decoded));
}

}  // namespace detail

std::variant<support::Bytes, CacheError> read_ast(const fs::path& path) {
  detail::ReadBuffer file;
  support::Bytes body;
  // With folder -1 the name is appended to an empty folder path, which leaves the given path
  // unchanged.
  if (auto err = detail::read_tree_file(-1, fs::path(), path.c_str(), file, body)) return std::move(*err);
  return body;
}

// The archive is stored uncompressed, so read_errors_file can decode straight from the file
// buffer.
std::optional<CacheError> write_errors(const CachedErrors& errors, const fs::path& target) {
  auto archive = archive_format::encode_errors(errors);
  if (!archive) return CacheError::serialization();
  return write_file(target, kErrorsMagic, kErrorsVersion, *archive);
}

std::variant<CachedErrors, CacheError> read_errors(const fs::path& path) {
  detail::ReadBuffer file;
  // The buffer dies with this call; the result may outlive it because CachedErrors owns its
  // strings and vectors.
  return detail::read_errors_file(-1, fs::path(), path.c_str(), file);
}

std::vector<parser::ParseError> errors_to_parse_errors(const CachedErrors& errors) {
  std::vector<parser::ParseError> out;
  out.reserve(errors.errors.size());
  for (const CachedParseError& e : errors.errors) out.push_back(parser::ParseError{e.message, e.line, e.column});
  return out;
}

IgnoreMap ignores_from_cached(const CachedIgnores& ignores) {
  // A line listed twice keeps only its last record, and repeated codes collapse: 5:[b, a, a]
  // followed by 5:[c] yields 5:{c}.
  IgnoreMap out;
  out.word = ignores.word;
  for (const CachedIgnoreLine& line : ignores.lines)
    out.lines[line.line] = std::set<std::string>(line.codes.begin(), line.codes.end());
  return out;
}

// Equal maps give equal records, and ignores_from_cached turns the record back into an equal map.
CachedIgnores ignores_to_cached(const IgnoreMap& map) {
  CachedIgnores out;
  out.word = map.word;
  for (const auto& [line, codes] : map.lines)  // std::map and std::set keep both orders ascending
    out.lines.push_back(CachedIgnoreLine{line, std::vector<std::string>(codes.begin(), codes.end())});
  return out;
}

}  // namespace workspace
}  // namespace qelvok::cache
