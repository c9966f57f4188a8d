#pragma once
// One fuzz target per source of outside input. A target file defines its entry with
//
//   QELVOK_FUZZ_TARGET(name) { ... use `data` (std::span<const std::uint8_t>) ... }
//
// and reports a broken property with fuzz::fail. Built for libFuzzer (QELVOK_LIBFUZZER defined,
// clang, the `fuzz` preset) the entry is the fuzzer's input function and a failure aborts, so
// that the fuzzer keeps the input. In the normal test build the same entry becomes the GoogleTest
// case FuzzReplay.<name>, which runs every seed and every kept input of the target through it
// (see replay.hpp) and reports a failure as a test failure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::fuzz {

using Input = std::span<const std::uint8_t>;
using Entry = void (*)(Input);

// Reports a broken property: aborts under libFuzzer, throws PropertyFailure in the replay test.
[[noreturn]] void fail(std::string_view what);

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

inline std::string_view as_text(Input data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Cuts a fuzz input into pieces: each take_* call consumes bytes from the front.
class Reader {
 public:
  explicit Reader(Input data) : data_(data) {}
  std::uint8_t byte() {
    if (data_.empty()) return 0;
    const std::uint8_t b = data_.front();
    data_ = data_.subspan(1);
    return b;
  }
  std::uint32_t u16() { return byte() | (std::uint32_t{byte()} << 8); }
  // Text up to the next `stop` byte (consumed), or the rest.
  std::string_view text_until(char stop) {
    const std::string_view all = as_text(data_);
    const std::size_t at = all.find(stop);
    const std::string_view out = all.substr(0, at);
    data_ = data_.subspan(at == std::string_view::npos ? data_.size() : at + 1);
    return out;
  }
  std::string_view rest() {
    const std::string_view out = as_text(data_);
    data_ = {};
    return out;
  }
  bool empty() const { return data_.empty(); }

 private:
  Input data_;
};

void replay(std::string_view target, Entry entry);

}  // namespace qelvok::fuzz

#ifdef QELVOK_LIBFUZZER
#define QELVOK_FUZZ_TARGET(name)                                                     \
  static void qelvok_fuzz_entry_##name(::qelvok::fuzz::Input data);                  \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) { \
    qelvok_fuzz_entry_##name(::qelvok::fuzz::Input(bytes, size));                    \
    return 0;                                                                        \
  }                                                                                  \
  static void qelvok_fuzz_entry_##name(::qelvok::fuzz::Input data)
#else
#include <gtest/gtest.h>
#define QELVOK_FUZZ_TARGET(name)                                                        \
  static void qelvok_fuzz_entry_##name(::qelvok::fuzz::Input data);                     \
  TEST(FuzzReplay, name) { ::qelvok::fuzz::replay(#name, &qelvok_fuzz_entry_##name); } \
  static void qelvok_fuzz_entry_##name(::qelvok::fuzz::Input data)
#endif
