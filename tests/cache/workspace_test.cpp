// The parse cache on disk: file formats and their caps, entries, opening, purge and budgets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "../rules/load_temp_dir.hpp"
#include "cache/convert.hpp"
#include "cache/listing.hpp"
#include "cache/workspace.hpp"
#include "parser/parser.hpp"
#include "support/locale.hpp"
#include "support/zstd_frame.hpp"

namespace qelvok::cache::workspace {
namespace {

namespace fs = std::filesystem;
namespace st = string_table;
using rules::test::TempDir;

// A file that cannot be opened gives an empty result, not a failure, so a comparison with expected
// bytes also catches a missing file.
support::Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return support::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening for output truncates, so the old content is replaced whole. The temporary stream is
// closed at the end of the statement, which flushes the bytes before a test reads the file back.
void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// Turns the result into a string, so that a test can compare the exact message and a failure
// prints it. Decoded bytes are not shown, just "ok".
std::string error_text(const std::variant<support::Bytes, CacheError>& result) {
  const auto* err = std::get_if<CacheError>(&result);
  return err ? err->display() : "ok";
}

// Looks for the ".tmp-" part that temp_path puts into its names, in subfolders too. A count of
// zero after a store means that each temporary was renamed or removed.
std::size_t count_temporaries(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
  return n;
}

// Gives each test its own temporary cache root with the folder for kSig already opened. Tests can
// therefore store at once, or place hand-made files under the names that a lookup will use.
class ParseCache : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open(dir.path(), kSig);
    // The bool alternative means that opening worked; its value tells a hit from a miss and is not
    // checked here. The other alternative is an I/O error.
    ASSERT_TRUE(std::holds_alternative<bool>(opened));
    folder = signature_dir(dir.path(), kSig);
  }
  // Rebuilds the on-disk name independently of the cache code: 16 lower-case hex digits,
  // zero-padded, so key 5 is 0000000000000005.qzb. The error file has the same stem with the
  // extension qze. The 20 characters and terminator fit in the 32-byte buffer.
  fs::path tree_file(std::uint64_t key) const {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.qzb", static_cast<unsigned long long>(key));
    return folder / name;
  }

  static constexpr SettingsSignature kSig = 0x0123456789abcdefULL;
  TempDir dir;
  fs::path folder;
  // Parsing, storing and loading within a test are all handed this one table.
  st::StringTable strings = st::new_table();
};

TEST_F(ParseCache, StoreAndLoadWithAndWithoutErrors) {
  // The brace opened after "a" is never closed, which gives the parser something to report;
  // without errors the comparisons below would prove little.
  const std::string text = "a = { b = 1\nc = \"x\"\nColour = hsv { 1 2 3 }\n";
  const parser::ParsedFile parsed = parser::parse_string_without_comments(text, strings);
  ASSERT_FALSE(parsed.errors.empty());
  const std::uint64_t key = entry_key(text);
  store(dir.path(), kSig, key, parsed, nullptr, strings);
  EXPECT_TRUE(fs::exists(tree_file(key)));
  // Pins the key of the empty text. Keys name the files on disk, so a changed key function would
  // no longer find entries stored earlier, and this line makes such a change visible.
  EXPECT_EQ(entry_key(""), 0xcbf29ce484222325ULL);

  auto with = load_with_errors(dir.path(), kSig, text, strings);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->errors, parsed.errors);
  EXPECT_EQ(with->entries.size(), parsed.entries.size());
  EXPECT_EQ(with->children, parsed.children);
  EXPECT_FALSE(with->unclosed_quote_line);

  // With the error file gone the two lookups differ. load still hits and reports no errors, while
  // load_with_errors misses, because a missing error file must not be taken for a file without
  // errors.
  fs::remove(fs::path(tree_file(key)).replace_extension("qze"));
  auto without = load(dir.path(), kSig, text, strings);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->errors.empty());
  EXPECT_FALSE(load_with_errors(dir.path(), kSig, text, strings));
  EXPECT_FALSE(load(dir.path(), kSig, text + " ", strings));  // another text, another key
}

TEST_F(ParseCache, NoErrorsStillWritesAnErrorFileAndIgnoresRoundTrip) {
  const parser::ParsedFile parsed = parser::parse_string("a = b", strings);
  IgnoreMap ignores;
  ignores.word = 42;
  ignores.lines[7] = {"QZ200", "QZ100"};
  ignores.lines[3] = {"QZ001"};
  // Stored under a plain number instead of entry_key of the text. load_entry takes the key itself,
  // so the two need not be related here.
  store(dir.path(), kSig, 5, parsed, &ignores, strings);
  auto errors = read_errors(fs::path(tree_file(5)).replace_extension("qze"));
  // The file must exist and decode even with nothing to report; its presence is what tells "parsed
  // without errors" from "errors not known".
  ASSERT_TRUE(std::holds_alternative<CachedErrors>(errors));
  EXPECT_TRUE(std::get<CachedErrors>(errors).errors.empty());
  // The last argument asks for the error file as well as the tree.
  auto entry = load_entry(dir.path(), kSig, 5, strings, true);
  ASSERT_TRUE(entry && entry->ignores);
  EXPECT_EQ(*entry->ignores, ignores);
}

TEST_F(ParseCache, TreeFileCorruptionIsAMissWithItsMessage) {
  const parser::ParsedFile parsed = parser::parse_string("key = { value = 12 other = \"text\" }", strings);
  store(dir.path(), kSig, 1, parsed, nullptr, strings);
  const fs::path path = tree_file(1);
  const support::Bytes good = file_bytes(path);
  // Guards the offsets used below. With at least 11 bytes, size - 6 is 5 or more, so the flipped
  // byte lies after the 5-byte header and tests the compressed body instead of the header check.
  ASSERT_GT(good.size(), 10u);

  struct Case {
    const char* name;
    support::Bytes bytes;
    std::string expected;
  };
  // Each case changes a fresh copy of the good file, so that one case's damage does not carry over
  // to the next.
  auto with = [&](auto change) {
    support::Bytes b = good;
    change(b);
    return b;
  };
  const std::string header = "deserialization error: incompatible or missing cache header";
  // The header is the bytes Q, Z, B, 0 and the version 6. Four bytes are too short for it, and
  // versions 5 and 7 show that the version must match exactly, with older and newer both refused.
  // The last two cases keep the header whole, so their failure comes from the decompression step.
  const Case cases[] = {
      {"four bytes", support::Bytes(good.begin(), good.begin() + 4), header},
      {"error-file magic", with([](support::Bytes& b) { b[2] = 'E'; }), header},
      {"version 5", with([](support::Bytes& b) { b[4] = 5; }), header},
      {"version 7", with([](support::Bytes& b) { b[4] = 7; }), header},
      {"truncated", support::Bytes(good.begin(), good.end() - 3), "compression error"},
      {"flipped byte", with([](support::Bytes& b) { b[b.size() - 6] ^= 0x01; }), "compression error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.bytes);
    EXPECT_EQ(error_text(read_ast(path)), c.expected);
    // read_ast names the reason, but load_entry turns the same failure into a plain miss.
    EXPECT_FALSE(load_entry(dir.path(), kSig, 1, strings, false));
  }
  fs::remove(path);
  // A folder in place of the tree file must be reported as such, not as a read or header error.
  fs::create_directory(path);
  EXPECT_EQ(error_text(read_ast(path)), "IO error: " + path.string() + " is not a regular file");
}

TEST_F(ParseCache, ValidArchiveHeaderWithHostileBodyIsAMiss) {
  // A well-formed frame whose archive claims lists beyond its end.
  support::Bytes archive(40, 0xFF);
  support::Bytes frame;
  // compress returns an empty optional on success, hence ASSERT_FALSE; the same holds for the
  // other calls here that return an optional error.
  ASSERT_FALSE(support::zstd::compress(archive, 3, frame));
  // Valid header and valid frame, so both earlier checks pass and the archive reader itself has to
  // refuse the content.
  support::Bytes file = {'Q', 'Z', 'B', 0, 6};
  file.insert(file.end(), frame.begin(), frame.end());
  write_bytes(tree_file(9), file);
  EXPECT_FALSE(load_entry(dir.path(), kSig, 9, strings, false));
}

TEST_F(ParseCache, LookupsLeaveTheEntryFilesAccessTimes) {
  const std::string text = "a = { b = 1 }\n";
  const parser::ParsedFile parsed = parser::parse_string_without_comments(text, strings);
  const std::uint64_t key = entry_key(text);
  store(dir.path(), kSig, key, parsed, nullptr, strings);
  const fs::path tree = tree_file(key);
  const fs::path errors = fs::path(tree).replace_extension("qze");
  // Access times a day before the last write: any read that updates access times updates these.
  const auto backdate = [](const fs::path& path) {
    struct ::stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Under the common relatime mount option a read updates the access time if it is not later
    // than the modification time. Setting it 86400 seconds earlier makes an ordinary read visible
    // on such mounts too, while the modification time is kept.
    const struct ::timespec times[2] = {{before.st_mtim.tv_sec - 86400, 0}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto accessed = [](const fs::path& path) {
    struct ::stat now {};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a function that returns one.
    EXPECT_EQ(::stat(path.c_str(), &now), 0);
    return now.st_atim.tv_sec;
  };
  backdate(tree);
  backdate(errors);
  // Taken before the lookups, since these values are what the times are compared with afterwards.
  const auto tree_atime = accessed(tree);
  const auto errors_atime = accessed(errors);
  const EntryFolder opened(dir.path(), kSig);
  // Both routes are tried, through the opened folder and by path, because each must leave the
  // access times alone.
  ASSERT_TRUE(load_entry(opened, key, strings, true));
  ASSERT_TRUE(load_entry(dir.path(), kSig, key, strings, true));
  EXPECT_EQ(accessed(tree), tree_atime);
  EXPECT_EQ(accessed(errors), errors_atime);
}

TEST_F(ParseCache, LookupsThroughAnOpenedFolder) {
  const std::string text = "a = { b = 1 }\nc = \"x\"\nd = {\n";
  const parser::ParsedFile parsed = parser::parse_string_without_comments(text, strings);
  const std::uint64_t key = entry_key(text);
  store(dir.path(), kSig, key, parsed, nullptr, strings);
  const EntryFolder opened(dir.path(), kSig);
  EXPECT_GE(opened.descriptor(), 0);
  EXPECT_EQ(opened.path(), folder);
  auto hit = load_entry(opened, key, strings, true);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->file.errors, parsed.errors);
  EXPECT_EQ(hit->file.children, parsed.children);
  // An opened folder does not make a lookup succeed: a key with no files is still a miss.
  EXPECT_FALSE(load_entry(opened, key + 1, strings, true));
  // A folder that does not exist: lookups go by path and miss.
  const EntryFolder missing(dir.path(), kSig + 1);
  EXPECT_LT(missing.descriptor(), 0);
  EXPECT_FALSE(load_entry(missing, key, strings, true));

  // Neither file read may block or pass as an entry when it is not a regular file, and a file
  // cut short after a whole one was read on this thread is still refused.
  const fs::path tree = tree_file(key);
  const fs::path errors = fs::path(tree).replace_extension("qze");
  const support::Bytes good_errors = file_bytes(errors);
  fs::remove(errors);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(errors.c_str(), 0600), 0);
  EXPECT_FALSE(load_entry(opened, key, strings, true));
  // The same entry hits when errors are not asked for, which shows that the miss above came from
  // the error file and that the tree is still good.
  EXPECT_TRUE(load_entry(opened, key, strings, false));
  auto fifo = read_errors(errors);
  ASSERT_TRUE(std::holds_alternative<CacheError>(fifo));
  EXPECT_EQ(std::get<CacheError>(fifo).display(), "IO error: " + errors.string() + " is not a regular file");
  fs::remove(errors);
  // Two bytes short, after the whole file was read earlier on this thread. Bytes left in a reused
  // buffer must not fill the gap.
  write_bytes(errors, support::Bytes(good_errors.begin(), good_errors.end() - 2));
  EXPECT_FALSE(load_entry(opened, key, strings, true));
  // The error file is made good again first, so that the miss below can come only from the empty
  // tree file.
  write_bytes(errors, good_errors);
  write_bytes(tree, support::Bytes());
  EXPECT_EQ(error_text(read_ast(tree)), "deserialization error: incompatible or missing cache header");
  EXPECT_FALSE(load_entry(opened, key, strings, true));
}

TEST(CacheFormats, FileLargerThanOneReadComesBackWhole) {
  TempDir dir;
  // Bytes that do not compress make a file of several reads.
  support::Bytes body(300'000);
  // The fixed start value gives the same bytes on each run. It must not be zero, because shifts
  // and XORs of zero stay zero and the body would then compress to almost nothing.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::uint8_t& b : body) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  support::Bytes frame;
  ASSERT_FALSE(support::zstd::compress(body, 3, frame));
  support::Bytes file = {'Q', 'Z', 'B', 0, 6};
  file.insert(file.end(), frame.begin(), frame.end());
  // Makes sure that the frame did not shrink, since a small file would not exercise the loop over
  // several reads.
  ASSERT_GT(file.size(), 256'000u);
  const fs::path path = dir.path() / "big.qzb";
  write_bytes(path, file);
  auto back = read_ast(path);
  ASSERT_TRUE(std::holds_alternative<support::Bytes>(back));
  EXPECT_EQ(std::get<support::Bytes>(back), body);
}

TEST(CacheFormats, ErrorFileChecks) {
  TempDir dir;
  const fs::path path = dir.path() / "e.qze";
  CachedErrors errors;
  errors.errors.push_back(CachedParseError{0, 3, 4, "boom"});
  ASSERT_FALSE(write_errors(errors, path));
  auto back = read_errors(path);
  ASSERT_TRUE(std::holds_alternative<CachedErrors>(back));
  EXPECT_EQ(std::get<CachedErrors>(back), errors);

  support::Bytes bytes = file_bytes(path);
  // Index 5 is the first byte after the 5-byte header. The record was written with kind 0, and
  // changing it to 1 must be refused instead of decoded as another kind.
  bytes[5] = 1;  // the first record's kind byte
  write_bytes(path, bytes);
  auto bad_kind = read_errors(path);
  ASSERT_TRUE(std::holds_alternative<CacheError>(bad_kind));
  EXPECT_TRUE(std::get<CacheError>(bad_kind).detail.starts_with("error-cache "));

  // Correct magic but version 4, so the header check has to refuse it before any record is read.
  write_bytes(path, std::vector<std::uint8_t>{'Q', 'Z', 'E', 0, 4, 0, 0, 0});
  auto old_version = read_errors(path);
  ASSERT_TRUE(std::holds_alternative<CacheError>(old_version));
  EXPECT_EQ(std::get<CacheError>(old_version).display(),
            "deserialization error: incompatible or missing error-cache header");
}

TEST(CacheFormats, ReadCapIsExact) {
  TempDir dir;
  const fs::path path = dir.path() / "big.qzb";
  { std::ofstream(path, std::ios::binary); }
  // Growing a file with truncate writes no data, so a file of the full cap costs little disk
  // space. The cap is inclusive: kTreeReadCap bytes are read whole and one more is refused.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kTreeReadCap)), 0);
  support::Bytes bytes;
  EXPECT_FALSE(read_capped(path, kTreeReadCap, bytes));
  EXPECT_EQ(bytes.size(), kTreeReadCap);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kTreeReadCap + 1)), 0);
  // A sparse file of zeros: past the cap before the header is even looked at.
  EXPECT_EQ(error_text(read_ast(path)), "IO error: " + path.string() + " is over the 67108864 byte cache read cap");
}

TEST(CacheFormats, DecompressionCaps) {
  const support::Bytes plain(1000, 'x');
  support::Bytes frame;
  ASSERT_FALSE(support::zstd::compress(plain, 3, frame));
  support::Bytes out;
  EXPECT_FALSE(support::zstd::decompress_capped(frame, 1000, out));
  EXPECT_EQ(out, plain);
  // The cap is one byte below the 1000 the frame expands to. The refusal is the same message as
  // for a frame that declares no size, so callers need not tell the cases apart.
  auto declared = support::zstd::decompress_capped(frame, 999, out);
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->message, "cache body decompresses past the 999 byte cap");

  // A frame without a declared size is stopped once its output passes the cap.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // Leaves the content size out of the frame header, so the decoder cannot refuse up front and has
  // to count what it produces.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  support::Bytes undeclared(ZSTD_compressBound(plain.size()));
  // The buffer starts at the worst-case size and is then cut to the length the compressor
  // returned; leftover bytes would be read as part of the input.
  undeclared.resize(ZSTD_compress2(cctx, undeclared.data(), undeclared.size(), plain.data(), plain.size()));
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(support::zstd::decompress_capped(undeclared, 1000, out));
  auto produced = support::zstd::decompress_capped(undeclared, 999, out);
  ASSERT_TRUE(produced);
  EXPECT_EQ(produced->message, "cache body decompresses past the 999 byte cap");

  // Two concatenated frames are both decoded.
  support::Bytes two = frame;
  two.insert(two.end(), frame.begin(), frame.end());
  // The cap applies to the sum of the frames: 1000 + 1000 just fits in 2000.
  EXPECT_FALSE(support::zstd::decompress_capped(two, 2000, out));
  EXPECT_EQ(out.size(), 2000u);
}

TEST(CacheFormats, BombOverTheBodyCapIsRefusedBeforeDecompression) {
  TempDir dir;
  // One byte over the body cap. Zeros compress to a tiny file that passes the read cap easily, so
  // it is the body cap that must stop it.
  const support::Bytes zeros(kTreeBodyCap + 1, 0);
  support::Bytes frame;
  ASSERT_FALSE(support::zstd::compress(zeros, 3, frame));
  support::Bytes file = {'Q', 'Z', 'B', 0, 6};
  file.insert(file.end(), frame.begin(), frame.end());
  const fs::path path = dir.path() / "bomb.qzb";
  write_bytes(path, file);
  auto result = read_ast(path);
  ASSERT_TRUE(std::holds_alternative<CacheError>(result));
  EXPECT_EQ(std::get<CacheError>(result).kind, CacheError::Kind::Compression);
  EXPECT_EQ(std::get<CacheError>(result).io.message, "cache body decompresses past the 134217728 byte cap");
}

TEST_F(ParseCache, ConcurrentStoresOfOneKeyLeaveOneWholeEntry) {
  const std::string text = "x = { y = z }";
  const parser::ParsedFile parsed = parser::parse_string(text, strings);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Forty stores of one key in total, all sharing parsed and strings by reference, so the
      // threads must be joined before either goes out of scope.
      for (int i = 0; i < 10; ++i) store(dir.path(), kSig, entry_key(text), parsed, nullptr, strings);
    });
  for (auto& t : threads) t.join();
  // Checked after the joins, when no store can still have a temporary of its own in use.
  EXPECT_EQ(count_temporaries(folder), 0u);
  EXPECT_TRUE(load_with_errors(dir.path(), kSig, text, strings));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 3u);  // settings.sig, .qzb, .qze
}

TEST_F(ParseCache, FailedErrorWriteLeavesNoHalfEntry) {
  const parser::ParsedFile parsed = parser::parse_string("a = b", strings);
  // A non-empty folder where the error file belongs cannot be replaced.
  const fs::path errors_path = fs::path(tree_file(77)).replace_extension("qze");
  // A file cannot be renamed over a folder, so writing the error file fails however the test is
  // run, even with full permissions.
  fs::create_directories(errors_path / "blocker");
  store(dir.path(), kSig, 77, parsed, nullptr, strings);
  // The tree file must be absent as well: a tree without its error file would hit for load and
  // miss for load_with_errors.
  EXPECT_FALSE(fs::exists(tree_file(77)));
  EXPECT_EQ(count_temporaries(folder), 0u);
}

TEST(CacheFormats, TemporaryNamesAreDistinctAndNamed) {
  const fs::path a = temp_path("/x/t.qzb");
  const fs::path b = temp_path("/x/t.qzb");
  // The same target gives different names, so two writers in one process do not share a temporary.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.string().starts_with("/x/t.qzb.tmp-" + std::to_string(::getpid()) + "-"));
}

TEST(CacheFormats, TemporaryFileIsNeverOpenedThroughALink) {
  TempDir dir;
  const fs::path target = dir.path() / "t.qzv";
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  // Plant links on the next few temporary names of this process.
  const std::string probe = temp_path(target).string();
  // The number after the last dash counts up. If the probe ends in 5, the links go on 6, 7 and 8,
  // where the next write would look first.
  const std::uint64_t next = std::stoull(probe.substr(probe.rfind('-') + 1)) + 1;
  for (std::uint64_t i = next; i < next + 3; ++i)
    fs::create_symlink(victim, target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i));
  const std::uint8_t body[] = {1, 2, 3};
  // The write has to succeed in spite of the occupied names. The victim's content then proves that
  // no link was followed, and the target's content that the new bytes arrived.
  EXPECT_FALSE(support::write_atomic(target, {body}, support::RenameFallback::KeepTarget));
  EXPECT_EQ(file_bytes(victim), (support::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(file_bytes(target), (support::Bytes{1, 2, 3}));
}

TEST(CacheDirectory, SignatureAndLocale) {
  TempDir dir;
  const SettingsSignature a = settings_signature("stellaris", dir.path());
  // The extra "." names the same folder, so the path is normalised before it goes into the
  // signature; otherwise one workspace could get two cache folders.
  EXPECT_EQ(a, settings_signature("stellaris", dir.path() / "." ));
  EXPECT_NE(a, settings_signature("hoi4", dir.path()));
  support::set_current_locale(support::Locale::De);
  EXPECT_NE(a, settings_signature("stellaris", dir.path()));
  // Put back so that later signatures in this process are not computed under the other locale.
  support::set_current_locale(support::Locale::En);
  EXPECT_EQ(signature_dir("/c", 0xabc).string(), "/c/parse-cache/0000000000000abc");
}

TEST(CacheDirectory, OpenHitMissAndRefusal) {
  TempDir dir;
  const SettingsSignature sig = 0xfeedULL;
  auto first = open(dir.path(), sig);
  ASSERT_TRUE(std::holds_alternative<bool>(first));
  // false is a miss and true a hit. The first open writes the 8-byte marker, which is what makes
  // the second one a hit.
  EXPECT_FALSE(std::get<bool>(first));
  const fs::path folder = signature_dir(dir.path(), sig);
  EXPECT_EQ(fs::file_size(folder / "settings.sig"), 8u);
  EXPECT_EQ(std::get<bool>(open(dir.path(), sig)), true);

  // A 9-byte marker: a miss that deletes the files, keeps subfolders, rewrites the marker.
  std::ofstream(folder / "settings.sig", std::ios::binary) << "123456789";
  std::ofstream(folder / "0000000000000001.qzb") << "x";
  fs::create_directory(folder / "sub");
  EXPECT_EQ(std::get<bool>(open(dir.path(), sig)), false);
  EXPECT_FALSE(fs::exists(folder / "0000000000000001.qzb"));
  EXPECT_TRUE(fs::exists(folder / "sub"));
  EXPECT_EQ(std::get<bool>(open(dir.path(), sig)), true);

  // The signature folder as a link or a file is refused and nothing is deleted.
  TempDir other;
  std::ofstream(other.path() / "keep.qzb") << "x";
  const fs::path linked = signature_dir(dir.path(), 0x1);
  // Opening with a miss deletes files in the folder, so following this link would delete files in
  // a folder that does not belong to the cache.
  fs::create_directory_symlink(other.path(), linked);
  auto refused = open_retry(dir.path(), 0x1);
  ASSERT_TRUE(std::holds_alternative<support::IoError>(refused));
  EXPECT_EQ(std::get<support::IoError>(refused).message, kRefusedCacheDir);
  EXPECT_TRUE(fs::exists(other.path() / "keep.qzb"));
  std::ofstream(signature_dir(dir.path(), 0x2)) << "file";
  EXPECT_TRUE(std::holds_alternative<support::IoError>(open(dir.path(), 0x2)));
}

TEST(CacheDirectory, PurgeTouchesOnlySignatureFolders) {
  TempDir dir;
  const fs::path pc = dir.path() / "parse-cache";
  EXPECT_TRUE(purge(dir.path()).failures.empty());  // no parse-cache at all

  ASSERT_TRUE(std::holds_alternative<bool>(open(dir.path(), 0x10)));
  std::ofstream(signature_dir(dir.path(), 0x10) / "0000000000000001.qzb") << "x";
  ASSERT_TRUE(std::holds_alternative<bool>(open(dir.path(), 0x20)));
  // The subfolder keeps this signature folder from being removed, but its marker still goes and
  // still counts among the removed files.
  fs::create_directory(signature_dir(dir.path(), 0x20) / "sub");
  // Names that are nearly signatures: upper-case digits, 15 digits, 17 digits, and a proper
  // 16-digit name that lacks the marker. Purge needs both the exact name form and the marker.
  const fs::path foreign[] = {pc / "ABCDEF0123456789", pc / "0123456789abcde", pc / "0123456789abcdef0",
                              pc / "00000000000000ff"};
  for (const fs::path& f : foreign) fs::create_directories(f);  // the last has no settings.sig
  TempDir outside;
  std::ofstream(outside.path() / "settings.sig", std::ios::binary) << "12345678";
  // The name and the marker behind it are both right, so the link itself is the one reason left to
  // pass it over.
  fs::create_directory_symlink(outside.path(), pc / "00000000000000ee");

  const PurgeReport report = purge(dir.path());
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.removed_files, 3u);  // two markers and one tree file
  EXPECT_FALSE(fs::exists(signature_dir(dir.path(), 0x10)));
  EXPECT_TRUE(fs::exists(signature_dir(dir.path(), 0x20) / "sub"));
  for (const fs::path& f : foreign) EXPECT_TRUE(fs::exists(f));
  EXPECT_TRUE(fs::exists(outside.path() / "settings.sig"));
  EXPECT_TRUE(fs::exists(pc));

  fs::remove_all(pc);
  // A file where the cache folder belongs is reported as a single failure, while a missing folder,
  // as above, is not a failure.
  std::ofstream(pc) << "file";
  const PurgeReport on_file = purge(dir.path());
  ASSERT_EQ(on_file.failures.size(), 1u);
  EXPECT_EQ(on_file.failures[0].second.message, "not a directory");
}

// Creates or empties the file, sets its length without writing data, and sets both times to the
// given second. The times come last because changing the length would update the modification time
// again.
void touch(const fs::path& path, std::int64_t seconds, std::size_t size = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (size > 0) [[maybe_unused]] auto n = ::ftruncate(fd, static_cast<off_t>(size));
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

TEST(CacheBudget, TrimsOldestFirstInListingOrderOnTies) {
  TempDir dir;
  std::vector<CacheFileEntry> entries;
  for (int i = 0; i < 6; ++i) {
    const fs::path p = dir.path() / ("e" + std::to_string(i) + ".qzb");
    // The first two files share the time 100; the others get 202 to 205 and are therefore newer.
    touch(p, i < 2 ? 100 : 200 + i);
    std::ofstream(fs::path(p).replace_extension("qze")) << "";
    entries.push_back(CacheFileEntry{i < 2 ? 100 : 200 + i, 0, p});
  }
  // The list is shortened in place along with the files. The expected counts in these tests are
  // four fifths of the limit, rounded down: 5 gives 4, 3 gives 2, and 50,000 gives 40,000.
  enforce_budget(entries, 5, 1000);  // 6 > 5: down to 4
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / "e0.qzb"));
  // The error file goes together with its tree file, so no orphan is left behind.
  EXPECT_FALSE(fs::exists(dir.path() / "e0.qze"));
  EXPECT_FALSE(fs::exists(dir.path() / "e1.qzb"));
  EXPECT_EQ(entries.front().path, dir.path() / "e2.qzb");

  // Bytes: three entries of 1 unit against a limit of 2 leave one.
  std::vector<CacheFileEntry> sized;
  for (int i = 0; i < 3; ++i) {
    const fs::path p = dir.path() / ("s" + std::to_string(i) + ".qzb");
    touch(p, 10 + i, 4);
    // The size here is 2^30 while the file on disk has 4 bytes. The budget adds up what the
    // entries say and does not measure the files again.
    sized.push_back(CacheFileEntry{10 + i, 1ull << 30, p});
  }
  // Four fifths of 2 units is 1.6, so two entries are still too many and only the newest remains.
  enforce_budget(sized, 100, 2ull << 30);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].path, dir.path() / "s2.qzb");

  // An entry that cannot be deleted stays and the next oldest goes in its place.
  std::vector<CacheFileEntry> stuck = {{1, 0, dir.path() / "gone.qzb"}, {2, 0, dir.path() / "e5.qzb"},
                                       {3, 0, dir.path() / "e4.qzb"}, {4, 0, dir.path() / "e3.qzb"}};
  // The times in the list run against those on disk, where e5 is the newest, so the list decides
  // the order. The undeletable entry stays in the list and still counts, which is why both e5 and
  // e4 go and e3 is left beside it.
  enforce_budget(stuck, 3, 100);  // 4 > 3: down to 2, "gone" cannot go
  ASSERT_EQ(stuck.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "e5.qzb"));
  EXPECT_FALSE(fs::exists(dir.path() / "e4.qzb"));
  EXPECT_TRUE(fs::exists(dir.path() / "e3.qzb"));
}

TEST(CacheBudget, ListingPairsErrorFilesAndSkipsOrphans) {
  TempDir dir;
  touch(dir.path() / "a.qzb", 5, 10);
  touch(dir.path() / "a.qze", 5, 3);
  touch(dir.path() / "orphan.qze", 5, 7);
  touch(dir.path() / "settings.sig", 5, 8);
  touch(dir.path() / "B.QZB", 5, 8);
  const auto entries = list_entries(dir.path());
  ASSERT_EQ(entries.size(), 1u);
  // The tree's 10 bytes plus the 3 of its error file. The orphan, the marker and the upper-case
  // name are not entries and add nothing.
  EXPECT_EQ(entries[0].size, 13u);
  // Times are in nanoseconds, so 5 seconds become 5,000,000,000.
  EXPECT_EQ(entries[0].modified, 5'000'000'000);
}

// A folder large enough for the listing to read its metadata on several threads: the same
// entries, in the same order, as one thread finds them.
TEST(CacheBudget, ParallelListingMatchesListingOnOneThread) {
  TempDir dir;
  char name[32];
  for (int i = 0; i < 1500; ++i) {
    std::snprintf(name, sizeof name, "%016x.qzb", i);
    // Only seven different times for 1500 files gives many ties, so an order that depended on
    // which thread finished first could show up.
    touch(dir.path() / name, 1000 + i % 7, static_cast<std::size_t>(i % 13));
    if (i % 3 == 0) {
      std::snprintf(name, sizeof name, "%016x.qze", i);
      // Its time of 5 differs from any tree file's time, so an entry that took its time from the
      // error file would fail the check below.
      touch(dir.path() / name, 5, 100);
    }
    if (i % 50 == 0) {
      std::snprintf(name, sizeof name, "orphan%04d.qze", i);
      touch(dir.path() / name, 5, 7);
    }
  }
  const auto one = detail::list_entries(dir.path(), detail::Listing::OnThread);
  const auto spread = detail::list_entries(dir.path(), detail::Listing::Parallel);
  ASSERT_EQ(one.size(), 1500u);
  ASSERT_EQ(spread.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(spread[i].path, one[i].path);
    EXPECT_EQ(spread[i].size, one[i].size);
    EXPECT_EQ(spread[i].modified, one[i].modified);
    // Recovers the loop index from the hex name to work out the expected values. For stem ...15, n
    // is 21: 21 % 13 is 8, plus 100 for the error file gives 108 bytes, and 21 % 7 is 0, so the
    // time is 1000 seconds.
    const int n = std::stoi(one[i].path.stem().native(), nullptr, 16);
    EXPECT_EQ(one[i].size, static_cast<std::uint64_t>(n % 13 + (n % 3 == 0 ? 100 : 0)));
    EXPECT_EQ(one[i].modified, static_cast<std::int64_t>(1000 + n % 7) * 1'000'000'000);
  }
}

TEST(CacheBudget, FolderInUseIsTrimmedTo40000) {
  TempDir dir;
  ASSERT_TRUE(std::holds_alternative<bool>(open(dir.path(), 0x42)));
  const fs::path folder = signature_dir(dir.path(), 0x42);
  char name[32];
  for (int i = 0; i < 50'001; ++i) {
    std::snprintf(name, sizeof name, "%016x.qzb", i);
    // Each file is one second newer than the one before, so the order of removal follows the index
    // without ties.
    touch(folder / name, 1'000'000 + i);
  }
  prune(dir.path(), 0x42);
  // 50,001 less 40,000 is 10,001 removed files, indices 0 to 10,000. The two checks below sit on
  // either side of that border.
  EXPECT_EQ(list_entries(folder).size(), 40'000u);
  std::snprintf(name, sizeof name, "%016x.qzb", 10'000);
  EXPECT_FALSE(fs::exists(folder / name));
  std::snprintf(name, sizeof name, "%016x.qzb", 10'001);
  EXPECT_TRUE(fs::exists(folder / name));
}

TEST(CacheBudget, GarbageCollectionRemovesOnlyEmptySignatureFolders) {
  TempDir dir;
  // Markers written long ago; 0x5's was written just now.
  for (SettingsSignature s : {0x1, 0x2, 0x3, 0x5}) {
    fs::create_directories(signature_dir(dir.path(), s));
    touch(signature_dir(dir.path(), s) / "settings.sig", s == 0x5 ? ::time(nullptr) : 10, 8);
  }
  touch(signature_dir(dir.path(), 0x2) / "0000000000000001.qzb", 10);
  fs::create_directories(dir.path() / "parse-cache" / "foreign");
  // Opening 0x4 with a miss collects: 0x1 and 0x3 hold no tree file; 0x5 holds none yet either,
  // but a scan may still be writing its first ones.
  ASSERT_TRUE(std::holds_alternative<bool>(open(dir.path(), 0x4)));
  EXPECT_FALSE(fs::exists(signature_dir(dir.path(), 0x1)));
  EXPECT_TRUE(fs::exists(signature_dir(dir.path(), 0x2)));
  EXPECT_FALSE(fs::exists(signature_dir(dir.path(), 0x3)));
  EXPECT_TRUE(fs::exists(signature_dir(dir.path(), 0x4)));
  EXPECT_TRUE(fs::exists(signature_dir(dir.path(), 0x5) / "settings.sig"));
  EXPECT_TRUE(fs::exists(dir.path() / "parse-cache" / "foreign"));
}

// The workspace scan opens its folder and its trees are still being written when the base game
// opens another one with a miss: the scan's folder and marker stay, so the next start hits.
TEST(CacheBudget, AFolderJustOpenedSurvivesAnotherFoldersOpening) {
  TempDir dir;
  ASSERT_FALSE(std::get<bool>(open(dir.path(), 0xa)));
  ASSERT_FALSE(std::get<bool>(open(dir.path(), 0xb)));
  // If opening 0xb had removed the folder of 0xa, this write would fail silently and the open
  // below would report a miss.
  std::ofstream(signature_dir(dir.path(), 0xa) / "0000000000000001.qzb") << "x";
  EXPECT_TRUE(std::get<bool>(open(dir.path(), 0xa)));
  EXPECT_TRUE(std::get<bool>(open(dir.path(), 0xb)));
}

TEST(CacheEntries, StampFollowsMetadataAndPath) {
  TempDir dir;
  const fs::path p = dir.path() / "f.txt";
  touch(p, 100, 3);
  const auto a = stamp_path(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, stamp_path(p));
  // The path counts as it is spelt: the same file reached through "." gets another stamp, unlike
  // the settings signature, which treats both spellings alike.
  EXPECT_NE(a, stamp_path(dir.path() / "." / "f.txt"));
  // The size stays at 3 and the time moves by one second, so the modification time alone is enough
  // to change the stamp.
  touch(p, 101, 3);
  EXPECT_NE(a, stamp_path(p));
  EXPECT_FALSE(stamp_path(dir.path() / "missing"));
}

}  // namespace
}  // namespace qelvok::cache::workspace
