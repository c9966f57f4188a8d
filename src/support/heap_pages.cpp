/*
 * Decides whether the process should execute itself again with more malloc tunables, and does it.
 * restart_with_huge_pages gathers the environment variable and the kernel's mode text and passes
 * both to tunables_for_restart, which works on its arguments alone. The new process finds the
 * added keys in its environment, gets no value back and carries on, which ends the cycle.
 */
#include "support/heap_pages.hpp"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qelvok::support::heap_pages {

namespace {

// Made from a literal, so data() ends in a null character, as getenv and setenv require.
constexpr std::string_view kVariable = "GLIBC_TUNABLES";

// Whether this build's malloc is glibc's own (a sanitizer's allocator ignores the tunables).
constexpr bool glibc_malloc() {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(__SANITIZE_MEMORY__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// The bracketed word of the kernel setting, or an empty view.
std::string_view selected_mode(std::string_view text) {
  // For "always [madvise] never" the brackets are at 7 and 15, so the result is the 7 characters
  // from 8.
  const auto open = text.find('[');
  if (open == std::string_view::npos) return {};
  const auto close = text.find(']', open);
  if (close == std::string_view::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

// Whether a tunables list names `key` as one of its colon-separated "key=value" items.
bool names_key(std::string_view list, std::string_view key) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    // Without a colon this takes the whole rest, the last item. Names are compared in full, so
    // "glibc.malloc.top_pad2=1" does not match "glibc.malloc.top_pad".
    const std::string_view item = list.substr(0, colon);
    if (item.substr(0, item.find('=')) == key) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

std::optional<std::string> read_thp_mode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> tunables_for_restart(std::optional<std::string_view> existing,
                                                std::optional<std::string_view> thp_mode) {
  if (!thp_mode) return std::nullopt;
  const std::string_view mode = selected_mode(*thp_mode);
  if (mode != "always" && mode != "madvise") return std::nullopt;
  if (existing && (names_key(*existing, "glibc.malloc.hugetlb") || names_key(*existing, "glibc.malloc.top_pad") ||
                   names_key(*existing, "glibc.malloc.mmap_threshold")))
    return std::nullopt;
  std::string value;
  // An empty value gets no separator; "a=1" becomes "a=1:" followed by kTunables.
  if (existing && !existing->empty()) {
    value.assign(*existing);
    value += ':';
  }
  value += kTunables;
  return value;
}

void restart_with_huge_pages(char** argv) {
  if constexpr (!glibc_malloc()) {
    (void)argv;
    return;
  } else {
    if (argv == nullptr || argv[0] == nullptr) return;
    const char* current = std::getenv(kVariable.data());
    // A copy, since setenv below may invalidate the pointer from getenv, and the old value is
    // needed again if execv fails.
    std::optional<std::string> previous;
    if (current != nullptr) previous.emplace(current);
    const std::optional<std::string> thp = read_thp_mode();
    const auto value = tunables_for_restart(previous ? std::optional<std::string_view>(*previous) : std::nullopt,
                                            thp ? std::optional<std::string_view>(*thp) : std::nullopt);
    if (!value) return;
    // Must precede execv, which hands the current environment to the new program image.
    if (::setenv(kVariable.data(), value->c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // The restart failed: go on as we are, with the environment as it was.
    if (previous) {
      ::setenv(kVariable.data(), previous->c_str(), 1);
    } else {
      ::unsetenv(kVariable.data());
    }
  }
}

void release_free_pages() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qelvok::support::heap_pages
