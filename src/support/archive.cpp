/*
 * Builds archives in one growing byte buffer and checks them again before they are read in place.
 * A writer failure is sticky: once set, lists and texts come back as empty references, so a caller
 * can write on and test failed() once at the end. Validation starts with root(), which fixes the
 * upper bound for the regions; list() and text() then pass their references through region(),
 * which moves a shared cursor forward. After the first error they stop at once.
 */
#include "support/archive.hpp"

#include <limits>

#include "support/text_decode.hpp"

namespace qelvok::support::archive {

std::size_t Writer::append(std::size_t bytes, std::size_t align) {
  std::size_t offset = buf_.size();
  // Rounds up to a multiple of align: size 13 with align 8 gives (13 + 7) / 8 * 8 = 16, and resize
  // zeroes the 3 padding bytes.
  if (align > 1) offset = (offset + align - 1) / align * align;
  if (offset + bytes > std::numeric_limits<std::uint32_t>::max()) {
    failed_ = true;
    return 0;
  }
  buf_.resize(offset + bytes);
  return offset;
}

Ref Writer::list(std::size_t count, std::size_t size, std::size_t align) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    failed_ = true;
    return {};
  }
  const std::size_t offset = append(count * size, align);
  if (failed_) return {};
  return Ref{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count)};
}

Ref Writer::text(std::string_view text) {
  if (text.size() >= kMaxTextBytes) {
    failed_ = true;
    return {};
  }
  // The current end always lies at or before the later root record, so region() accepts this empty
  // reference.
  if (text.empty()) return Ref{static_cast<std::uint32_t>(buf_.size()), 0};
  const std::size_t offset = append(text.size(), 1);
  if (failed_) return {};
  std::memcpy(buf_.data() + offset, text.data(), text.size());
  return Ref{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())};
}

std::vector<std::uint8_t> Writer::take() {
  const std::size_t at = append(kTrailerSize, 1);
  if (!failed_) {
    // The size is taken after append has grown the buffer, so the stored total counts the trailer
    // too. A failed writer's bytes lack the length and mark.
    put<std::uint32_t>(at, static_cast<std::uint32_t>(buf_.size()));
    std::memcpy(buf_.data() + at + 4, "QZAR", 4);
  }
  return std::move(buf_);
}

std::string_view Reader::text(Ref ref) const {
  if (ref.count == 0 || ref.offset > bytes_.size() || ref.count > bytes_.size() - ref.offset) return {};
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + ref.offset, ref.count);
}

bool Validator::root(std::size_t size, std::size_t align, std::size_t& offset) {
  const std::size_t total = reader_.bytes().size();
  if (total < size + kTrailerSize) return fail("archive is too short for its root record");
  if (reader_.get<std::uint32_t>(total - kTrailerSize) != total ||
      std::memcmp(reader_.bytes().data() + total - 4, "QZAR", 4) != 0)
    return fail("archive trailer does not match its length");
  // The length check above keeps this subtraction from wrapping: 64 bytes with a 24-byte root give
  // 64 - 8 - 24 = 32.
  offset = total - kTrailerSize - size;
  if (align > 1 && offset % align != 0) return fail("archive root record is misaligned");
  root_start_ = offset;
  cursor_ = 0;
  return true;
}

bool Validator::region(std::uint64_t offset, std::uint64_t bytes, std::size_t align, const char* bounds,
                       const char* order, const char* misaligned) {
  // An empty region occupies nothing, so only its bound is checked and the cursor stays put.
  if (bytes == 0) {
    if (offset > root_start_) return fail(bounds);
    return true;
  }
  // Comparing with the space left avoids a sum that could wrap. With root_start_ 100 and cursor_
  // 40, 16 bytes at 44 pass and move the cursor to 60; a region at 56 then fails the order check.
  if (offset > root_start_ || bytes > root_start_ - offset) return fail(bounds);
  if (offset < cursor_) return fail(order);
  if (align > 1 && offset % align != 0) return fail(misaligned);
  cursor_ = offset + bytes;
  return true;
}

bool Validator::list(std::size_t ref_offset, std::size_t size, std::size_t align, Ref& out) {
  if (error_) return false;
  out = reader_.ref(ref_offset);
  const std::uint64_t bytes = static_cast<std::uint64_t>(out.count) * size;
  return region(out.offset, bytes, align, "archive list lies outside the archive body",
                "archive list overlaps or precedes an earlier one", "archive list is misaligned");
}

bool Validator::text(std::size_t ref_offset) {
  if (error_) return false;
  const Ref ref = reader_.ref(ref_offset);
  if (!region(ref.offset, ref.count, 1, "archive text lies outside the archive body",
              "archive text overlaps or precedes an earlier one", "archive text is misaligned"))
    return false;
  // Runs after region(), because Reader::text turns an out-of-range reference into an empty view
  // and would hide the error.
  if (!is_valid_utf8(reader_.text(ref))) return fail("archive text is not valid UTF-8");
  return true;
}

}  // namespace qelvok::support::archive
