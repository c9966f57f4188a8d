// On-disk caches read back: a tree archive, an error archive and a compressed frame are refused
// with a message or read soundly, never trusted. Script text that is parsed, archived and read
// back gives a tree that passes the archive check and loads with the same shape (scripts are
// decoded to UTF-8 before they are parsed, here as in the server).
#include <cstring>
#include <variant>

#include "cache/archive_format.hpp"
#include "cache/convert.hpp"
#include "fuzz_target.hpp"
#include "parser/parser.hpp"
#include "support/text_decode.hpp"
#include "support/zstd_frame.hpp"

namespace {

namespace af = qelvok::cache::archive_format;
namespace convert = qelvok::cache::convert;
namespace parser = qelvok::parser;
namespace st = qelvok::string_table;
using qelvok::fuzz::check;

constexpr std::uint64_t kCap = 1 << 20;

// Loads a tree archive that passed the check; a loaded tree is structurally sound.
void load_tree(std::span<const std::uint8_t> bytes, const st::StringTable& table) {
  if (af::validate_tree(bytes)) return;
  const af::TreeView view(bytes);
  auto loaded = convert::from_archived(view, table);
  if (const auto* file = std::get_if<parser::ParsedFile>(&loaded)) {
    const auto broken = parser::ast::check_invariants(*file);
    check(!broken, broken.value_or(""));
  }
}

}  // namespace

QELVOK_FUZZ_TARGET(caches) {
  qelvok::fuzz::Reader in(data);
  const std::uint8_t mode = in.byte() % 4;
  const std::string_view rest = in.rest();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  const st::StringTable table = st::new_table();
  switch (mode) {
    case 0: {
      // An archive as found on disk. Archives are read from aligned buffers.
      std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
      if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
      load_tree(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(aligned.data()), bytes.size()),
                table);
      break;
    }
    case 1: {
      // Scripts reach the parser decoded, as valid UTF-8.
      const auto decoded = qelvok::support::decode_text(std::string(rest));
      const parser::ParsedFile file = parser::parse_string(decoded.first, table);
      const auto record = convert::to_archived(file, table);
      check(record.has_value(), "a fresh parse could not be archived");
      const auto encoded = af::encode_tree(*record);
      if (!encoded) break;
      const auto refused = af::validate_tree(*encoded);
      check(!refused, "an archive just written was refused: " + refused.value_or(""));
      const af::TreeView view(*encoded);
      auto loaded = convert::from_archived(view, table);
      check(std::holds_alternative<parser::ParsedFile>(loaded), "an archive just written did not load");
      const auto& back = std::get<parser::ParsedFile>(loaded);
      check(back.entries.size() == file.entries.size() && back.bare_values.size() == file.bare_values.size() &&
                back.comments.size() == file.comments.size(),
            "an archived tree came back with another shape");
      break;
    }
    case 2: {
      std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
      if (!bytes.empty()) std::memcpy(aligned.data(), bytes.data(), bytes.size());
      (void)af::decode_errors(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(aligned.data()),
                                                            bytes.size()));
      break;
    }
    default: {
      qelvok::support::Bytes out;
      const auto error = qelvok::support::zstd::decompress_capped(bytes, kCap, out);
      check(error || out.size() <= kCap, "decompression passed its cap");
      break;
    }
  }
}
