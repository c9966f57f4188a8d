// The base-game index cache file: write, load, describe.
#include "index/vanilla_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "profiling/log.hpp"
#include "support/text_decode.hpp"
#include "support/zstd_frame.hpp"

namespace qelvok::index::vanilla_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoadTarget = "qelvok_index::vanilla_cache";
constexpr std::uint8_t kMagic[4] = {'Q', 'Z', 'V', 0};

// Body layout, read front to back in one pass (so it can be decoded through a small buffer):
// "QZVB" and the layout number (u32, 2); the game and the fingerprint; the type keys and the file
// paths (each a u32 count, then texts), stored once each; the instances (a u32 count, then per
// instance its type key index u32, file index u32, line u32, end line u32, column u16, end column
// u16, primary presence byte, name text and, when present, the primary localisation key text);
// then the seven lists in their order, a text list being a u32 count and texts, a pair list a u32
// count and per pair a text and a text list. A text is a u32 length and its UTF-8 bytes. Nothing
// follows the last list. Numbers are little-endian.
constexpr std::uint8_t kBodyMagic[4] = {'Q', 'Z', 'V', 'B'};
constexpr std::uint32_t kBodyLayout = 2;
constexpr std::size_t kInstanceFixed = 21;
constexpr std::uint64_t kMaxText = std::uint64_t{1} << 30;

class BodyWriter {
 public:
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  template <class T>
  void number(T value) {
    static_assert(std::is_integral_v<T>);
    bytes(&value, sizeof value);
  }
  void count(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) failed_ = true;
    number(static_cast<std::uint32_t>(n));
  }
  void text(std::string_view t) {
    if (t.size() >= kMaxText) failed_ = true;
    number(static_cast<std::uint32_t>(t.size()));
    bytes(t.data(), t.size());
  }
  void texts(const std::vector<std::string>& list) {
    count(list.size());
    for (const std::string& t : list) text(t);
  }
  void pairs(const TextLists& list) {
    count(list.size());
    for (const auto& [first, second] : list) {
      text(first);
      texts(second);
    }
  }
  bool failed() const { return failed_; }
  support::Bytes take() { return std::move(out_); }

 private:
  support::Bytes out_;
  bool failed_ = false;
};

// Reads a body front to back while it is decoded; only the bytes not yet consumed are held.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> frame) : decoder_(frame, kBodyCap) {}

  // The next `n` bytes, valid until the next read; null when the body ends first or decoding
  // failed.
  const std::uint8_t* take(std::size_t n) {
    if (end_ - pos_ < n && !fill(n)) return nullptr;
    const std::uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    return p;
  }
  bool u32(std::uint32_t& v) {
    const std::uint8_t* p = take(4);
    if (p) std::memcpy(&v, p, 4);
    return p != nullptr;
  }
  bool text(std::string_view& out) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    const std::uint8_t* p = take(n);
    if (p) out = std::string_view(reinterpret_cast<const char*>(p), n);
    return p != nullptr;
  }
  // Whether nothing follows.
  bool at_end() { return end_ == pos_ && !fill(1); }
  // Decodes what is left, so that a damaged frame behind a refused body still reports its error.
  void drain() {
    pos_ = end_ = 0;
    if (buf_.empty()) buf_.resize(1 << 16);
    while (decoder_.read(buf_.data(), buf_.size()) > 0) {
    }
  }
  const std::optional<support::IoError>& error() const { return decoder_.error(); }

 private:
  // Moves what is left to the front and decodes until `n` bytes are at hand; the buffer grows
  // only as decoded bytes arrive.
  bool fill(std::size_t n) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < n) {
      if (end_ == buf_.size()) buf_.resize(std::max<std::size_t>(2 * buf_.size(), 1 << 16));
      const std::size_t got = decoder_.read(buf_.data() + end_, buf_.size() - end_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }

  support::zstd::StreamDecoder decoder_;
  support::Bytes buf_;
  std::size_t pos_ = 0, end_ = 0;
};

struct BodyShape {
  std::vector<std::uint32_t> per_type;  // instances of each type key
};

// The whole body, front to back: the layout, every index in range, every presence byte 0 or 1,
// every text valid UTF-8, nothing after the last list. Returns the first failure's text.
std::optional<std::string> validate_body(BodyReader& r, BodyShape& shape) {
  auto fail = [](const char* text) { return std::optional<std::string>(text); };
  constexpr const char* kShort = "base-game cache body ends early";
  constexpr const char* kNotUtf8 = "base-game cache text is not valid UTF-8";
  const std::uint8_t* head = r.take(8);
  std::uint32_t layout = 0;
  if (head) std::memcpy(&layout, head + 4, 4);
  if (!head || std::memcmp(head, kBodyMagic, 4) != 0 || layout != kBodyLayout)
    return fail("not a base-game cache body of this layout");
  std::string_view t;
  auto text = [&]() -> const char* {
    if (!r.text(t)) return kShort;
    return support::is_valid_utf8(t) ? nullptr : kNotUtf8;
  };
  auto texts = [&]() -> const char* {
    std::uint32_t n = 0;
    if (!r.u32(n)) return kShort;
    for (std::uint32_t i = 0; i < n; ++i)
      if (const char* bad = text()) return bad;
    return nullptr;
  };
  auto pairs = [&]() -> const char* {
    std::uint32_t n = 0;
    if (!r.u32(n)) return kShort;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (const char* bad = text()) return bad;
      if (const char* bad = texts()) return bad;
    }
    return nullptr;
  };
  for (int k = 0; k < 2; ++k)
    if (const char* bad = text()) return fail(bad);
  std::uint32_t types = 0, files = 0, instances = 0;
  if (!r.u32(types)) return fail(kShort);
  for (std::uint32_t i = 0; i < types; ++i) {
    if (const char* bad = text()) return fail(bad);
    shape.per_type.push_back(0);  // grows with the texts actually present
  }
  if (!r.u32(files)) return fail(kShort);
  for (std::uint32_t i = 0; i < files; ++i)
    if (const char* bad = text()) return fail(bad);
  if (!r.u32(instances)) return fail(kShort);
  for (std::uint32_t i = 0; i < instances; ++i) {
    const std::uint8_t* p = r.take(kInstanceFixed);
    if (!p) return fail(kShort);
    std::uint32_t type = 0, file = 0;
    std::memcpy(&type, p, 4);
    std::memcpy(&file, p + 4, 4);
    const std::uint8_t primary = p[20];
    if (type >= types) return fail("instance type key index out of range");
    if (file >= files) return fail("instance file index out of range");
    if (primary > 1) return fail("instance presence byte out of range");
    ++shape.per_type[type];
    if (const char* bad = text()) return fail(bad);
    if (primary == 1)
      if (const char* bad = text()) return fail(bad);
  }
  constexpr bool kIsPairList[7] = {true, false, false, true, true, false, false};
  for (const bool is_pairs : kIsPairList)
    if (const char* bad = is_pairs ? pairs() : texts()) return fail(bad);
  if (!r.at_end()) return fail("base-game cache body goes on after its last list");
  return std::nullopt;
}

support::IoError other(std::string text) { return support::IoError{support::IoKind::Other, std::move(text)}; }

}  // namespace

std::string cache_file_name(std::string_view game, std::string_view fingerprint) {
  return "vanilla-" + sanitize_name_part(game) + "-" + sanitize_name_part(fingerprint) + ".qzv";
}

std::variant<std::uint64_t, support::IoError> write(const type_index::InstanceMap& instances, std::string_view game,
                                                    std::string_view fingerprint, BaseGamePayloadLists lists,
                                                    const fs::path& target) {
  // Type keys and file paths are stored once each; instances refer to them by index.
  std::vector<std::string> type_keys;
  std::vector<std::string> files;
  support::TextMap<std::uint32_t> file_numbers;
  std::uint64_t count = 0;
  for (const auto& [key, list] : instances) {
    if (list.empty()) continue;
    type_keys.push_back(key);
    count += list.size();
    for (const type_index::TypeInstance& instance : list) {
      if (file_numbers.contains(instance.file.view())) continue;
      file_numbers.emplace(std::string(instance.file.view()), static_cast<std::uint32_t>(files.size()));
      files.emplace_back(instance.file.view());
    }
  }

  BodyWriter w;
  w.bytes(kBodyMagic, 4);
  w.number(kBodyLayout);
  w.text(game);
  w.text(fingerprint);
  w.texts(type_keys);
  w.texts(files);
  w.count(count);
  std::uint32_t type_number = 0;
  for (const auto& [key, entries] : instances) {
    if (entries.empty()) continue;
    for (const type_index::TypeInstance& instance : entries) {
      std::uint8_t fixed[kInstanceFixed];
      const std::uint32_t file = file_numbers.find(instance.file.view())->second;
      std::memcpy(fixed, &type_number, 4);
      std::memcpy(fixed + 4, &file, 4);
      std::memcpy(fixed + 8, &instance.line, 4);
      std::memcpy(fixed + 12, &instance.end_line, 4);
      std::memcpy(fixed + 16, &instance.column, 2);
      std::memcpy(fixed + 18, &instance.end_column, 2);
      fixed[20] = instance.primary_loc_key ? 1 : 0;
      w.bytes(fixed, sizeof fixed);
      w.text(instance.name);
      if (instance.primary_loc_key) w.text(*instance.primary_loc_key);
    }
    ++type_number;
  }
  w.pairs(lists.loc_keys);
  w.texts(lists.files);
  w.texts(lists.variables);
  w.pairs(lists.dynamic_values_first);
  w.pairs(lists.dynamic_values_second);
  w.texts(lists.names_first);
  w.texts(lists.names_second);
  if (w.failed()) return other("the base-game index does not fit the cache archive");
  support::Bytes archive = w.take();

  support::Bytes compressed;
  if (auto err = support::zstd::compress(archive, 3, compressed)) return *err;
  archive = {};
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return support::IoError::from_code(ec);
  }
  const std::uint8_t version[1] = {kVersion};
  if (auto err = support::write_atomic(target, {std::span<const std::uint8_t>(kMagic), version, compressed},
                                       support::RenameFallback::KeepTarget))
    return *err;
  return count;
}

std::variant<BaseGamePayload, support::IoError> load(const fs::path& path) {
  profiling::Span span(profiling::Level::Info, kLoadTarget, "load", {{"path", path.string()}});
  const auto entered = span.enter();
  support::Bytes bytes;
  // A link is refused, never followed: the file is opened without following one and checked by
  // its handle.
  if (auto err = support::read_capped(path, kReadCap, bytes, support::Links::Refuse)) return *err;
  if (bytes.size() < 5 || std::memcmp(bytes.data(), kMagic, 4) != 0) return other(std::string(kNotACacheFile));
  if (bytes[4] != kVersion)
    return other("vanilla cache version " + std::to_string(bytes[4]) + " unsupported (expected " +
                 std::to_string(kVersion) + ")");
  const std::span<const std::uint8_t> frame = std::span<const std::uint8_t>(bytes).subspan(5);

  // The body is decoded twice through a small buffer instead of being held whole: once to
  // validate all of it, once to build the payload from it. Decoding errors come first (the
  // decoder runs to the end even behind a refused body), then the validation's.
  BodyShape shape;
  {
    BodyReader check(frame);
    auto invalid = validate_body(check, shape);
    if (invalid) check.drain();
    if (check.error()) return *check.error();
    if (invalid) return other(*invalid);
  }

  BodyReader r(frame);
  constexpr const char* kChanged = "base-game cache body read differently the second time";
  std::string_view t;
  auto text = [&](std::string& out) {
    if (!r.text(t)) return false;
    out.assign(t);
    return true;
  };
  auto texts = [&](std::vector<std::string>& out) {
    std::uint32_t n = 0;
    if (!r.u32(n)) return false;
    out.resize(n);
    for (std::string& s : out)
      if (!text(s)) return false;
    return true;
  };
  auto pairs = [&](TextLists& out) {
    std::uint32_t n = 0;
    if (!r.u32(n)) return false;
    out.resize(n);
    for (auto& [first, second] : out)
      if (!text(first) || !texts(second)) return false;
    return true;
  };

  BaseGamePayload out;
  r.take(8);
  std::vector<std::string> type_keys;
  std::vector<SharedText> files;
  std::uint32_t file_count = 0;
  if (!text(out.game) || !text(out.fingerprint) || !texts(type_keys) || !r.u32(file_count)) return other(kChanged);
  files.reserve(file_count);
  for (std::uint32_t i = 0; i < file_count; ++i) {
    if (!r.text(t)) return other(kChanged);
    files.emplace_back(t);
  }
  if (type_keys.size() != shape.per_type.size()) return other(kChanged);
  // Every key is in the map before any pointer into it is taken.
  for (std::size_t k = 0; k < type_keys.size(); ++k)
    if (shape.per_type[k] > 0) out.instances.try_emplace(type_keys[k]);
  std::vector<std::vector<type_index::TypeInstance>*> lists(type_keys.size(), nullptr);
  for (std::size_t k = 0; k < type_keys.size(); ++k) {
    if (shape.per_type[k] == 0) continue;
    lists[k] = &out.instances.find(type_keys[k])->second;
    lists[k]->reserve(lists[k]->size() + shape.per_type[k]);
  }
  std::uint32_t count = 0;
  if (!r.u32(count)) return other(kChanged);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = r.take(kInstanceFixed);
    if (!p) return other(kChanged);
    std::uint32_t type = 0, file = 0;
    std::memcpy(&type, p, 4);
    std::memcpy(&file, p + 4, 4);
    if (type >= lists.size() || !lists[type] || file >= files.size()) return other(kChanged);
    type_index::TypeInstance& instance = lists[type]->emplace_back();
    instance.file = files[file];
    std::memcpy(&instance.line, p + 8, 4);
    std::memcpy(&instance.end_line, p + 12, 4);
    std::memcpy(&instance.column, p + 16, 2);
    std::memcpy(&instance.end_column, p + 18, 2);
    const bool primary = p[20] == 1;
    if (!text(instance.name)) return other(kChanged);
    if (primary && !text(instance.primary_loc_key.emplace())) return other(kChanged);
  }
  if (!pairs(out.lists.loc_keys) || !texts(out.lists.files) || !texts(out.lists.variables) ||
      !pairs(out.lists.dynamic_values_first) || !pairs(out.lists.dynamic_values_second) ||
      !texts(out.lists.names_first) || !texts(out.lists.names_second))
    return other(kChanged);
  return out;
}

CacheFileStatus describe_cache_files(const fs::path& path, std::string_view game) {
  CacheFileStatus status;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const support::IoError err = support::IoError::from_errno(errno);
    if (err.kind != support::IoKind::NotFound) {
      status.kind = CacheFileStatus::Kind::Unreadable;
      status.reason = err.message;
      return status;
    }
    status.kind = CacheFileStatus::Kind::Absent;
    if (!path.has_parent_path()) return status;
    std::string prefix = cache_file_name(game, "");
    prefix.resize(prefix.size() - 4);
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (!support::is_valid_utf8(name)) continue;
      if (name.starts_with(prefix) && name.ends_with(".qzv") && is_cache_file_name(it->path())) ++status.other_caches;
    }
    if (status.other_caches > 0) status.kind = CacheFileStatus::Kind::Stale;
    return status;
  }
  std::uint8_t header[5];
  std::size_t got = 0;
  int read_error = 0;
  while (got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < sizeof header) {
    status.kind = CacheFileStatus::Kind::Unreadable;
    status.reason = read_error ? support::IoError::from_errno(read_error).message : "failed to fill whole buffer";
    return status;
  }
  if (std::memcmp(header, kMagic, 4) != 0) {
    status.kind = CacheFileStatus::Kind::Unreadable;
    status.reason = "not a vanilla cache file";
    return status;
  }
  if (header[4] == kVersion) {
    status.kind = CacheFileStatus::Kind::Present;
  } else {
    status.kind = CacheFileStatus::Kind::VersionMismatch;
    status.file_version = header[4];
  }
  return status;
}

bool is_cache_file_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !support::is_valid_utf8(name)) return false;
  if (name.size() < 8 || !name.starts_with("vanilla-")) return false;
  if (name.find(".qzv") == std::string::npos) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return false;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::uint8_t magic[4];
  std::size_t got = 0;
  while (got < sizeof magic) {
    const ssize_t n = ::read(fd, magic + got, sizeof magic - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == sizeof magic && std::memcmp(magic, kMagic, 4) == 0;
}

}  // namespace qelvok::index::vanilla_cache
