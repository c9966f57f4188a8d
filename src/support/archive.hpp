#pragma once
// A small private archive format for cache bodies: records of fixed layout read in place, with
// lists and texts held as 8-byte references (u32 offset from the start of the archive, u32
// count), the root record at the very end.
//
// Layout rule, which the validator enforces: every list and text lies inside the archive, before
// the root record, aligned for its records, and the lists and texts appear in ascending,
// non-overlapping order in the order the validator visits them (a depth-first walk from the root
// that visits a list, then the lists and texts its records refer to, record by record). The
// writer produces exactly that order when a format appends a list and then, record by record,
// what each record refers to. Because no byte is referred to twice, validating and reading an
// archive costs time linear in its size whatever the references say.
//
// Every archive ends with an 8-byte trailer after the root record: its total length (u32) and
// the bytes "QZAR", so a cut or padded body is refused outright.
//
// Records are read with memcpy at validated offsets, so nothing is ever read out of bounds or
// through a misaligned pointer. Numbers are little-endian.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qelvok::support::archive {

static_assert(std::endian::native == std::endian::little, "cache archives are little-endian");

struct Ref {
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
};
inline constexpr std::size_t kRefSize = 8;
// Texts of this many bytes or more cannot be archived.
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kTrailerSize = 8;

class Writer {
 public:
  // Appends `bytes` zero bytes at the next multiple of `align`; returns their offset.
  std::size_t append(std::size_t bytes, std::size_t align);
  // Reserves a list of `count` records of `size` bytes aligned at `align`; the caller fills
  // record i at ref.offset + i * size.
  Ref list(std::size_t count, std::size_t size, std::size_t align);
  // Appends a text; marks the writer failed when it is kMaxTextBytes or longer.
  Ref text(std::string_view text);
  // Appends the root record; the last append of an archive. Returns its offset.
  std::size_t root(std::size_t size, std::size_t align) { return append(size, align); }
  // The finished archive: the trailer appended after the root record.
  std::vector<std::uint8_t> take();

  template <class T>
  void put(std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(buf_.data() + offset, &value, sizeof(T));
  }
  void put_ref(std::size_t offset, Ref ref) {
    put(offset, ref.offset);
    put(offset + 4, ref.count);
  }

  // A text was too long or the archive passed 4 GiB.
  bool failed() const { return failed_; }
  std::size_t size() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
  bool failed_ = false;
};

// Reads validated archives. Offsets outside the archive read as zero, so even a caller bug
// cannot read out of bounds.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  template <class T>
  T get(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset)
      std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  Ref ref(std::size_t offset) const { return Ref{get<std::uint32_t>(offset), get<std::uint32_t>(offset + 4)}; }
  std::string_view text(Ref ref) const;
  std::string_view text_at(std::size_t ref_offset) const { return text(ref(ref_offset)); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// One validation pass. Each check returns false and keeps the first failure's fixed text.
class Validator {
 public:
  explicit Validator(std::span<const std::uint8_t> bytes) : reader_(bytes) {}

  // Checks the trailer and places the root record of `size` bytes just before it.
  bool root(std::size_t size, std::size_t align, std::size_t& offset);
  // The list referred to at `ref_offset` (a field of an already validated record).
  bool list(std::size_t ref_offset, std::size_t size, std::size_t align, Ref& out);
  // The text referred to at `ref_offset`: in place, in order, valid UTF-8.
  bool text(std::size_t ref_offset);
  // A failure of the format's own checks (a value out of its domain).
  bool fail(const char* message) {
    if (!error_) error_ = message;
    return false;
  }

  const Reader& reader() const { return reader_; }
  const char* error() const { return error_; }

 private:
  bool region(std::uint64_t offset, std::uint64_t bytes, std::size_t align, const char* bounds, const char* order,
              const char* misaligned);

  Reader reader_;
  std::uint64_t cursor_ = 0;     // end of the last region visited
  std::uint64_t root_start_ = 0;  // regions must end at or before it
  const char* error_ = nullptr;
};

}  // namespace qelvok::support::archive
