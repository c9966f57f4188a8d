// The base-game index cache file: write, load, describe.
#include "index/vanilla_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/archive.hpp"
#include "support/text_decode.hpp"
#include "support/zstd_frame.hpp"

namespace qelvok::index::vanilla_cache {

namespace fs = std::filesystem;
namespace ar = support::archive;

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'Z', 'V', 0};

// Archive layout (bytes). Root 96 (align 8): game 0, fingerprint 8, type keys 16, files 24,
// instances 32, loc_keys 40, file list 48, variables 56, dynamic values 64 and 72, names 80 and
// 88. Instance 40 (align 4): type key index 0, file index 4, name 8, primary loc key 16, start
// line 24, end line 28, start column 32, end column 34, primary presence 36. Pair 16 (align 4):
// text 0, list of texts 8. Text tables and text lists are lists of 8-byte text references.
constexpr std::size_t kRoot = 96;
constexpr std::size_t kInstance = 40;
constexpr std::size_t kPair = 16;

ar::Ref write_texts(ar::Writer& w, const std::vector<std::string>& texts) {
  const ar::Ref list = w.list(texts.size(), ar::kRefSize, 4);
  for (std::size_t i = 0; i < texts.size() && !w.failed(); ++i) w.put_ref(list.offset + i * ar::kRefSize, w.text(texts[i]));
  return list;
}

ar::Ref write_pairs(ar::Writer& w, const TextLists& pairs) {
  const ar::Ref list = w.list(pairs.size(), kPair, 4);
  for (std::size_t i = 0; i < pairs.size() && !w.failed(); ++i) {
    const std::size_t at = list.offset + i * kPair;
    w.put_ref(at, w.text(pairs[i].first));
    const ar::Ref inner = write_texts(w, pairs[i].second);
    w.put_ref(at + 8, inner);
  }
  return list;
}

bool check_texts(ar::Validator& v, std::size_t ref_at, ar::Ref& list) {
  if (!v.list(ref_at, ar::kRefSize, 4, list)) return false;
  for (std::size_t i = 0; i < list.count; ++i)
    if (!v.text(list.offset + i * ar::kRefSize)) return false;
  return true;
}

bool check_pairs(ar::Validator& v, std::size_t ref_at) {
  ar::Ref list;
  if (!v.list(ref_at, kPair, 4, list)) return false;
  for (std::size_t i = 0; i < list.count; ++i) {
    ar::Ref inner;
    if (!v.text(list.offset + i * kPair) || !check_texts(v, list.offset + i * kPair + 8, inner)) return false;
  }
  return true;
}

std::optional<std::string> validate(std::span<const std::uint8_t> bytes) {
  ar::Validator v(bytes);
  const ar::Reader& r = v.reader();
  std::size_t root = 0;
  ar::Ref types, files, instances;
  bool ok = v.root(kRoot, 8, root) && v.text(root) && v.text(root + 8) && check_texts(v, root + 16, types) &&
            check_texts(v, root + 24, files) && v.list(root + 32, kInstance, 4, instances);
  for (std::size_t i = 0; ok && i < instances.count; ++i) {
    const std::size_t at = instances.offset + i * kInstance;
    if (r.get<std::uint32_t>(at) >= types.count) ok = v.fail("instance type key index out of range");
    else if (r.get<std::uint32_t>(at + 4) >= files.count) ok = v.fail("instance file index out of range");
    else if (r.get<std::uint8_t>(at + 36) > 1) ok = v.fail("instance presence byte out of range");
    else ok = v.text(at + 8) && v.text(at + 16);
  }
  ar::Ref list;
  ok = ok && check_pairs(v, root + 40) && check_texts(v, root + 48, list) && check_texts(v, root + 56, list) &&
       check_pairs(v, root + 64) && check_pairs(v, root + 72) && check_texts(v, root + 80, list) &&
       check_texts(v, root + 88, list);
  if (v.error()) return std::string(v.error());
  return std::nullopt;
}

std::vector<std::string> read_texts(const ar::Reader& r, std::size_t ref_at) {
  const ar::Ref list = r.ref(ref_at);
  std::vector<std::string> out;
  out.reserve(list.count);
  for (std::size_t i = 0; i < list.count; ++i) out.emplace_back(r.text_at(list.offset + i * ar::kRefSize));
  return out;
}

TextLists read_pairs(const ar::Reader& r, std::size_t ref_at) {
  const ar::Ref list = r.ref(ref_at);
  TextLists out;
  out.reserve(list.count);
  for (std::size_t i = 0; i < list.count; ++i)
    out.emplace_back(std::string(r.text_at(list.offset + i * kPair)), read_texts(r, list.offset + i * kPair + 8));
  return out;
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

  ar::Writer w;
  ar::Ref refs[12];
  refs[0] = w.text(game);
  refs[1] = w.text(fingerprint);
  refs[2] = write_texts(w, type_keys);
  refs[3] = write_texts(w, files);
  refs[4] = w.list(count, kInstance, 4);
  std::size_t i = 0;
  std::uint32_t type_number = 0;
  for (const auto& [key, entries] : instances) {
    if (entries.empty()) continue;
    for (const type_index::TypeInstance& instance : entries) {
      if (w.failed()) break;
      const std::size_t at = refs[4].offset + i++ * kInstance;
      w.put<std::uint32_t>(at, type_number);
      w.put<std::uint32_t>(at + 4, file_numbers.find(instance.file.view())->second);
      w.put_ref(at + 8, w.text(instance.name));
      w.put_ref(at + 16, w.text(instance.primary_loc_key.value_or("")));
      w.put<std::uint32_t>(at + 24, instance.line);
      w.put<std::uint32_t>(at + 28, instance.end_line);
      w.put<std::uint16_t>(at + 32, instance.column);
      w.put<std::uint16_t>(at + 34, instance.end_column);
      w.put<std::uint8_t>(at + 36, instance.primary_loc_key ? 1 : 0);
    }
    ++type_number;
  }
  refs[5] = write_pairs(w, lists.loc_keys);
  refs[6] = write_texts(w, lists.files);
  refs[7] = write_texts(w, lists.variables);
  refs[8] = write_pairs(w, lists.dynamic_values_first);
  refs[9] = write_pairs(w, lists.dynamic_values_second);
  refs[10] = write_texts(w, lists.names_first);
  refs[11] = write_texts(w, lists.names_second);
  const std::size_t root = w.root(kRoot, 8);
  if (w.failed()) return other("the base-game index does not fit the cache archive");
  for (std::size_t r = 0; r < 12; ++r) w.put_ref(root + 8 * r, refs[r]);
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
  support::Bytes bytes;
  if (auto err = support::read_capped(path, kReadCap, bytes)) return *err;
  if (bytes.size() < 5 || std::memcmp(bytes.data(), kMagic, 4) != 0) return other(std::string(kNotACacheFile));
  if (bytes[4] != kVersion)
    return other("vanilla cache version " + std::to_string(bytes[4]) + " unsupported (expected " +
                 std::to_string(kVersion) + ")");
  support::Bytes body;
  if (auto err = support::zstd::decompress_capped(std::span<const std::uint8_t>(bytes).subspan(5), kBodyCap, body))
    return *err;
  bytes = {};
  if (auto invalid = validate(body)) return other(*invalid);

  const ar::Reader r(body);
  const std::size_t root = body.size() - ar::kTrailerSize - kRoot;
  BaseGamePayload out;
  out.game = r.text_at(root);
  out.fingerprint = r.text_at(root + 8);
  const std::vector<std::string> type_keys = read_texts(r, root + 16);
  std::vector<SharedText> files;
  {
    const ar::Ref list = r.ref(root + 24);
    files.reserve(list.count);
    for (std::size_t i = 0; i < list.count; ++i) files.emplace_back(r.text_at(list.offset + i * ar::kRefSize));
  }
  const ar::Ref list = r.ref(root + 32);
  std::vector<std::uint32_t> per_type(type_keys.size(), 0);
  for (std::size_t i = 0; i < list.count; ++i) ++per_type[r.get<std::uint32_t>(list.offset + i * kInstance)];
  // Every key is in the map before any pointer into it is taken.
  std::vector<std::vector<type_index::TypeInstance>*> lists(type_keys.size(), nullptr);
  for (std::size_t t = 0; t < type_keys.size(); ++t)
    if (per_type[t] > 0) out.instances.try_emplace(type_keys[t]);
  for (std::size_t t = 0; t < type_keys.size(); ++t) {
    if (per_type[t] == 0) continue;
    lists[t] = &out.instances.find(type_keys[t])->second;
    lists[t]->reserve(lists[t]->size() + per_type[t]);
  }
  for (std::size_t i = 0; i < list.count; ++i) {
    const std::size_t at = list.offset + i * kInstance;
    type_index::TypeInstance instance;
    instance.file = files[r.get<std::uint32_t>(at + 4)];
    instance.name = r.text_at(at + 8);
    if (r.get<std::uint8_t>(at + 36)) instance.primary_loc_key = std::string(r.text_at(at + 16));
    instance.line = r.get<std::uint32_t>(at + 24);
    instance.end_line = r.get<std::uint32_t>(at + 28);
    instance.column = r.get<std::uint16_t>(at + 32);
    instance.end_column = r.get<std::uint16_t>(at + 34);
    lists[r.get<std::uint32_t>(at)]->push_back(std::move(instance));
  }
  out.lists.loc_keys = read_pairs(r, root + 40);
  out.lists.files = read_texts(r, root + 48);
  out.lists.variables = read_texts(r, root + 56);
  out.lists.dynamic_values_first = read_pairs(r, root + 64);
  out.lists.dynamic_values_second = read_pairs(r, root + 72);
  out.lists.names_first = read_texts(r, root + 80);
  out.lists.names_second = read_texts(r, root + 88);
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
