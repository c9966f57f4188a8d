/*
 * Computes stable 64-bit keys that let a diagnostic be recognised again in a baseline. The path is
 * first made relative to the root, by text when it is valid UTF-8 and by path components
 * otherwise, and is hashed into a prefix. Each key then continues the hash from that prefix with
 * code, message and a last field. The line helpers supply the text for that last field, and their
 * exact splitting and trimming is part of the key, so changing any of these steps stops stored
 * keys from matching.
 */
#include "file_manager/driver/baseline_keys.hpp"

#include <charconv>
#include <system_error>

#include "file_manager/text_file.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"
#include "support/unicode.hpp"

namespace qelvok::driver {

namespace fs = std::filesystem;
namespace unicode = support::unicode;

namespace {

// Working byte by byte is sound for UTF-8, since no byte of a multi-byte character equals '\'.
std::string forward_slashes(std::string text) {
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy(std::string_view bytes) {
  if (support::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto decoded = unicode::decode_utf8(bytes, i);
    // Length 1 marks a decoding failure. A genuine U+FFFD in the input takes three bytes and is
    // copied by the other branch.
    if (decoded.code_point == 0xFFFD && decoded.length == 1) {
      unicode::append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  return out;
}

// Components of a '/'-separated text; a leading '/' is a component of its own, empty ones
// (repeated separators) do not count.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  if (!text.empty() && text.front() == '/') out.push_back(text.substr(0, 1));
  std::size_t start = 0;
  // When no further '/' is found, `end` becomes the size and `start` moves one past it, which ends
  // the loop. "/a//b" gives "/", "a" and "b".
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string relative_utf8(const fs::path& root, std::string_view document_path_text) {
  std::string p = forward_slashes(std::string(document_path_text));
  const std::string r = forward_slashes(lossy(root.native()));
  // With root "C:\mods" and path "/mods/a.txt", the path becomes "C:/mods/a.txt", so its
  // components can match the root's and leave "a.txt".
  if (r.size() >= 2 && is_ascii_letter(r[0]) && r[1] == ':' && p.find(':') == std::string::npos &&
      !p.empty() && p.front() == '/') {
    p = std::string(1, r[0]) + ":/" + p.substr(1);
  }
  const auto root_parts = components(r);
  const auto path_parts = components(p);
  // A path outside the root is returned whole, with its slashes already converted. The comparison
  // is case-sensitive and by whole components, so root "/mod" does not match "/mods/a.txt".
  if (root_parts.size() > path_parts.size()) return p;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return p;
  }
  // Joining the components again drops repeated and trailing separators. A path equal to the root
  // gives an empty text.
  std::string rest;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest.append(path_parts[i]);
  }
  return rest;
}

std::string relative_non_utf8(const fs::path& root, const fs::path& document_path) {
  std::error_code ec;
  // If a path cannot be made absolute, it is used as given, so a key is still produced.
  fs::path abs_root = fs::absolute(root, ec);
  if (ec) abs_root = root;
  fs::path abs_path = fs::absolute(document_path, ec);
  if (ec) abs_path = document_path;
  auto r = abs_root.begin();
  auto p = abs_path.begin();
  for (; r != abs_root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    // On the first mismatch the key is built from the full absolute path, not from the part left
    // over.
    if (p == abs_path.end() || *r != *p) return file_manager::path_key(abs_path);
    ++p;
  }
  fs::path rest;
  for (; p != abs_path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return file_manager::path_key(rest);
}

// Passing the running hash as the start value makes hashing piece by piece equal to hashing the
// joined text, so no combined string has to be built.
std::uint64_t hash_field(std::uint64_t h, std::string_view field) { return support::fnv1a64(field, h); }

}  // namespace

std::string baseline_relative_path(const fs::path& root, std::string_view document_path_text,
                                   const fs::path& document_path) {
  if (support::is_valid_utf8(document_path.native())) return relative_utf8(root, document_path_text);
  return relative_non_utf8(root, document_path);
}

// "a\r\nb\n" gives "a" and "b": a final newline adds no empty line. A last line without '\n' keeps
// its '\r'. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_baseline_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto end = newline;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = newline + 1;
  }
  return lines;
}

std::string_view baseline_line_text(const std::vector<std::string_view>& lines, std::uint32_t line) {
  if (line == 0 || line > lines.size()) return {};
  // The trim comes before the U+FEFF removal and is not repeated, so white space behind such a
  // mark stays in the key text.
  auto text = support::trim_white_space(lines[line - 1]);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

BaselineKeyer::BaselineKeyer(const fs::path& root, std::string_view document_path_text, const fs::path& document_path)
    : prefix_(hash_field(hash_field(support::kFnvOffsetBasis,
                                    baseline_relative_path(root, document_path_text, document_path)),
                         "|")) {}

// Starts from a copy of the prefix, so one keyer can serve many diagnostics in any order.
std::uint64_t BaselineKeyer::text_key(std::string_view code, std::string_view message, std::string_view line_text) const {
  auto h = hash_field(prefix_, code);
  h = hash_field(h, "|");
  h = hash_field(h, message);
  h = hash_field(h, "|");
  return hash_field(h, line_text);
}

std::uint64_t BaselineKeyer::line_key(std::string_view code, std::string_view message, std::uint32_t line) const {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, line);
  return text_key(code, message, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

// Works out and hashes the path on each call; for several diagnostics of one document, a single
// BaselineKeyer avoids that.
std::uint64_t baseline_key_text(const fs::path& root, std::string_view document_path_text,
                                const fs::path& document_path, std::string_view code, std::string_view message,
                                std::string_view line_text) {
  return BaselineKeyer(root, document_path_text, document_path).text_key(code, message, line_text);
}

std::uint64_t baseline_key_line(const fs::path& root, std::string_view document_path_text,
                                const fs::path& document_path, std::string_view code, std::string_view message,
                                std::uint32_t line) {
  return BaselineKeyer(root, document_path_text, document_path).line_key(code, message, line);
}

std::string baseline_key_hex(std::uint64_t key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, taking the lowest four bits each time: key 0x1AF ends in "1af" behind 13
  // zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[key & 0xF];
    key >>= 4;
  }
  return out;
}

}  // namespace qelvok::driver
