// The base-game index cache file and its fingerprints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <fstream>

#include "../rules/load_temp_dir.hpp"
#include "../testsupport/log_capture.hpp"
#include "index/vanilla_cache.hpp"
#include "rules/load.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::index::vanilla_cache {
namespace {

namespace fs = std::filesystem;
using rules::test::TempDir;

// The view's length decides how much is written, so zero bytes inside it survive. The stream is a
// temporary and closes at the end of the statement, which puts the bytes on disk before the next
// call reads them.
void write_bytes(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Folds both outcomes into one text so that a test can compare either in a single line.
std::string load_error(const fs::path& path) {
  auto loaded = load(path);
  const auto* err = std::get_if<support::IoError>(&loaded);
  return err ? err->message : "loaded";
}

type_index::TypeInstance instance(std::string_view file, std::string name, std::uint32_t line,
                                  std::optional<std::string> primary = std::nullopt) {
  type_index::TypeInstance out;
  out.file = SharedText(file);
  out.name = std::move(name);
  // The cache does not keep this field. It is filled here so that the round trip shows it coming
  // back empty.
  out.required_loc_keys = {"dropped"};
  out.primary_loc_key = std::move(primary);
  out.line = line;
  out.column = 4;
  out.end_line = line + 2;
  out.end_column = 1;
  return out;
}

TEST(VanillaCache, WriteThenLoadGivesTheSamePayload) {
  TempDir dir;
  type_index::InstanceMap instances;
  instances["event"] = {instance("common/a.txt", "ev.1", 1, "ev.1.t"), instance("common/a.txt", "ev.2", 9),
                        instance("common/b.txt", "caf\xC3\xA9", 3)};
  instances["tech"] = {instance("common/b.txt", "t", 5)};
  // A type without instances is not stored: three keys go in and two come back.
  instances["empty"] = {};
  BaseGamePayloadLists lists;
  lists.loc_keys = {{"english", {"KEY_A", "KEY_B"}}, {"german", {}}};
  lists.files = {"common/a.txt", "common/b.txt"};
  lists.variables = {"var_x"};
  lists.dynamic_values_first = {{"kind", {"v1", "v2"}}};
  lists.dynamic_values_second = {{"set", {"m"}}};
  lists.names_first = {"loc_name"};
  lists.names_second = {"gui_name"};

  // The folder "sub" does not exist yet, so write has to create it.
  const fs::path target = dir.path() / "sub" / cache_file_name("stellaris", "root-1|rs:2");
  auto written = write(instances, "stellaris", "root-1|rs:2", lists, target);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(written));
  // The result is the number of instances written, three events and one tech, not a number of
  // bytes.
  EXPECT_EQ(std::get<std::uint64_t>(written), 4u);

  auto loaded = load(target);
  ASSERT_TRUE(std::holds_alternative<BaseGamePayload>(loaded)) << std::get<support::IoError>(loaded).message;
  const BaseGamePayload& p = std::get<BaseGamePayload>(loaded);
  EXPECT_EQ(p.game, "stellaris");
  EXPECT_EQ(p.fingerprint, "root-1|rs:2");
  EXPECT_EQ(p.lists, lists);
  ASSERT_EQ(p.instances.size(), 2u);
  for (const char* type : {"event", "tech"}) {
    const auto& got = p.instances.at(type);
    const auto& want = instances.at(type);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      type_index::TypeInstance expected = want[i];
      expected.required_loc_keys.clear();
      EXPECT_EQ(got[i], expected);
    }
  }
  // Instances of one file share one path text.
  EXPECT_EQ(p.instances.at("event")[0].file.view().data(), p.instances.at("event")[1].file.view().data());
  EXPECT_EQ(describe_cache_files(target, "stellaris").kind, CacheFileStatus::Kind::Present);
}

TEST(VanillaCache, FileNames) {
  // Space, bar and colon become underscores, while letters, digits, dots and hyphens stay.
  // Replacement works per character and not per byte: the two bytes of the accented letter below
  // give one underscore.
  EXPECT_EQ(cache_file_name("my game", "root-00ff-v3.1|rs:ab"), "vanilla-my_game-root-00ff-v3.1_rs_ab.qzv");
  EXPECT_EQ(cache_file_name("caf\xC3\xA9", ""), "vanilla-caf_-.qzv");
}

TEST(VanillaCache, LoadErrorsInCheckOrder) {
  TempDir dir;
  const fs::path p = dir.path() / "v.qzv";
  // Lengths are given explicitly because a plain literal would end at its first zero byte. The
  // three inputs are a header one byte short, plain text, and a full header with a wrong marker;
  // all must give the same message.
  for (std::string_view bytes : {std::string_view("QZV\0", 4), std::string_view("{\"old\": 1}"),
                                 std::string_view("QZB\0\x11xxxx", 9)}) {
    write_bytes(p, bytes);
    EXPECT_EQ(load_error(p), kNotACacheFile);
  }
  // The fifth byte is the version, here 0x10, which is 16. The bytes after it are no valid frame,
  // so this message shows that the version is checked before the body.
  write_bytes(p, std::string_view("QZV\0\x10rest", 9));
  EXPECT_EQ(load_error(p), "vanilla cache version 16 unsupported (expected 17)");
  fs::remove(p);
  fs::create_directory(p);
  EXPECT_EQ(load_error(p), p.string() + " is not a regular file");
  // A link is refused even when it leads to a valid cache file.
  const fs::path real = dir.path() / cache_file_name("stellaris", "f");
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(write({}, "stellaris", "f", {}, real)));
  {
    // A load runs inside its span, named by the path.
    testsupport::LogCapture log("qelvok_index=info");
    // The load is asserted to succeed first, so the refusal of the link to this same file can only
    // come from its being a link.
    ASSERT_EQ(load_error(real), "loaded");
    EXPECT_EQ(log.count({"load{path=" + real.string() + "}", " close time.busy="}), 1u) << log.text();
  }
  const fs::path link = dir.path() / "link.qzv";
  fs::create_symlink(real, link);
  EXPECT_EQ(load_error(link), link.string() + " is not a regular file");
}

// The five header bytes are the marker, a zero byte and version 17. With a valid header in front,
// errors can only come from the body.
std::string with_header(const support::Bytes& frame) {
  return std::string("QZV\0\x11", 5) + std::string(frame.begin(), frame.end());
}

TEST(VanillaCache, DamagedBodiesAreRefused) {
  TempDir dir;
  const fs::path p = dir.path() / "v.qzv";
  type_index::InstanceMap instances;
  instances["t"] = {instance("f.txt", "n", 1)};
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(write(instances, "g", "f", {}, p)));
  std::ifstream in(p, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});

  // Cutting the last four bytes leaves a frame that decompression cannot finish.
  write_bytes(p, good.substr(0, good.size() - 4));
  EXPECT_EQ(load_error(p), "incomplete frame");
  std::string flipped = good;
  flipped[flipped.size() - 6] ^= 0x10;
  write_bytes(p, flipped);
  // Which message appears depends on where decoding notices the changed bit, so the test asks only
  // for a refusal.
  EXPECT_NE(load_error(p), "loaded");

  // Bodies that are not one, or that break off or go on, are refused by validation.
  auto body_error = [&](std::string_view body) {
    support::Bytes frame(ZSTD_compressBound(body.size()));
    // The buffer starts at the worst-case size and is then cut to the length ZSTD_compress
    // returns; spare bytes would otherwise follow the frame.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), 3));
    write_bytes(p, with_header(frame));
    return load_error(p);
  };
  EXPECT_EQ(body_error(std::string(200, '\x07')), "not a base-game cache body of this layout");
  std::string body = "QZVB" + std::string("\x02\0\0\0", 4);
  // A text is stored as a four-byte little-endian length followed by its bytes, so "g" takes five
  // bytes.
  body += std::string("\x01\0\0\0g", 5) + std::string("\x01\0\0\0f", 5);  // game, fingerprint
  // The body stops where the number of type keys should follow, so reading must notice the end and
  // not run past it.
  EXPECT_EQ(body_error(body), "base-game cache body ends early");
  body += std::string("\x01\0\0\0\x01\0\0\0t", 9);  // one type key
  body += std::string("\x01\0\0\0\x01\0\0\0f", 9);  // one file
  body += std::string("\x01\0\0\0", 4);                // one instance
  // Offsets matter for the edits below: type key index at 0, file index at 4, twelve zero bytes
  // from 8, presence byte at 20, name length at 21, and the one-byte name at 25.
  std::string instance = std::string("\x01\0\0\0", 4) + std::string("\0\0\0\0", 4) + std::string(12, '\0') +
                         std::string("\0", 1) + std::string("\x01\0\0\0n", 5);
  // There is one type key, so 0 is the only valid index and 1 is just out of range. Each later
  // case first restores the byte it inherited, so only one error is present at a time.
  EXPECT_EQ(body_error(body + instance), "instance type key index out of range");
  instance[0] = 0;
  instance[4] = 1;
  EXPECT_EQ(body_error(body + instance), "instance file index out of range");
  instance[4] = 0;
  instance[20] = 2;
  EXPECT_EQ(body_error(body + instance), "instance presence byte out of range");
  instance[20] = 0;
  // The byte 0xC3 opens a two-byte UTF-8 sequence, but the text ends there.
  instance.back() = '\xC3';
  EXPECT_EQ(body_error(body + instance), "base-game cache text is not valid UTF-8");
  instance.back() = 'n';
  // One list for each field of BaseGamePayloadLists, each stored as a zero count of four bytes.
  const std::string lists(7 * 4, '\0');  // seven empty lists
  EXPECT_EQ(body_error(body + instance + lists), "loaded");
  EXPECT_EQ(body_error(body + instance + lists + "x"), "base-game cache body goes on after its last list");
}

TEST(VanillaCache, DeclaredSizeOverTheCapIsRefusedBeforeDecoding) {
  TempDir dir;
  const fs::path p = dir.path() / "v.qzv";
  // Only the start of a frame that promises 512 MiB + 1 bytes.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The pledged size is written into the frame header, so a few bytes are enough to declare a body
  // one byte over the cap.
  ZSTD_CCtx_setPledgedSrcSize(cctx, kBodyCap + 1);
  support::Bytes out(4096);
  const char input[16] = {};
  ZSTD_inBuffer in{input, sizeof input, 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Flushing emits the header and the input so far without closing the frame. Ending it would
  // fail, since only 16 of the pledged bytes were supplied.
  ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_flush);
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  write_bytes(p, with_header(out));
  EXPECT_EQ(load_error(p), "cache body decompresses past the 536870912 byte cap");
}

TEST(VanillaCache, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const fs::path target = dir.path() / "vanilla-g-f.qzv";
  // The target is made a folder with content, which a file cannot be renamed over.
  fs::create_directories(target / "keep");  // the rename over it fails
  type_index::InstanceMap instances;
  EXPECT_TRUE(std::holds_alternative<support::IoError>(write(instances, "g", "f", {}, target)));
  EXPECT_TRUE(fs::exists(target / "keep"));
  // A failed write must also remove its temporary file, whose name contains ".tmp-".
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(VanillaCache, DescribeAndRecognise) {
  TempDir dir;
  const fs::path expected = dir.path() / cache_file_name("hoi4", "now");
  EXPECT_EQ(describe_cache_files(expected, "hoi4").kind, CacheFileStatus::Kind::Absent);

  // The header alone is enough here: describing a cache looks at the marker and version and does
  // not decode the body.
  const std::string header("QZV\0\x11", 5);
  write_bytes(dir.path() / "vanilla-hoi4-old1.qzv", header);
  write_bytes(dir.path() / "vanilla-hoi4-old2.qzv", header);
  // None of the entries from here on may be counted: no valid header, a temporary name, another
  // game, a folder, and a link. That leaves old1 and old2.
  write_bytes(dir.path() / "vanilla-hoi4-json.qzv", "{}");
  write_bytes(dir.path() / "vanilla-hoi4-old3.qzv.tmp-1-2", header);
  write_bytes(dir.path() / "vanilla-stellaris-x.qzv", header);
  fs::create_directory(dir.path() / "vanilla-hoi4-dir.qzv");
  fs::create_symlink(dir.path() / "vanilla-hoi4-old1.qzv", dir.path() / "vanilla-hoi4-link.qzv");
  const CacheFileStatus stale = describe_cache_files(expected, "hoi4");
  EXPECT_EQ(stale.kind, CacheFileStatus::Kind::Stale);
  EXPECT_EQ(stale.other_caches, 2u);
  // A temporary file is recognised too, though it is not counted as another cache.
  EXPECT_TRUE(is_cache_file_name(dir.path() / "vanilla-hoi4-old3.qzv.tmp-1-2"));
  // This name fits the pattern, so the refusal shows that the file's content is examined as well.
  EXPECT_FALSE(is_cache_file_name(dir.path() / "vanilla-hoi4-json.qzv"));

  // Once the expected file exists, its own state is reported, although the two older caches are
  // still there.
  write_bytes(expected, std::string_view("QZV\0", 4));
  const CacheFileStatus short_file = describe_cache_files(expected, "hoi4");
  EXPECT_EQ(short_file.kind, CacheFileStatus::Kind::Unreadable);
  EXPECT_EQ(short_file.reason, "failed to fill whole buffer");
  write_bytes(expected, "{\"a\": 1}");
  EXPECT_EQ(describe_cache_files(expected, "hoi4").reason, "not a vanilla cache file");
  write_bytes(expected, std::string_view("QZV\0\x10", 5));
  const CacheFileStatus old = describe_cache_files(expected, "hoi4");
  EXPECT_EQ(old.kind, CacheFileStatus::Kind::VersionMismatch);
  // The version found is returned together with the expected one, so a caller can name both.
  EXPECT_EQ(old.file_version, 16);
  EXPECT_EQ(old.expected_version, 17);
}

TEST(VanillaFingerprint, GameIdentityForms) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  fs::create_directory(game);
  fs::create_directory_symlink(game, dir.path() / "link");
  // Keeps "root-" and the sixteen characters after it, the part that depends on the folder and not
  // on its version.
  const std::string root = game_identity(game).substr(0, 21);
  EXPECT_TRUE(root.starts_with("root-"));
  // Reaching the game through a link must give the same root part, or one installation would get
  // two caches.
  EXPECT_TRUE(game_identity(dir.path() / "link").starts_with(root));

  struct Case {
    const char* settings;
    std::string suffix;
  };
  const struct timespec zero[2] = {{0, 0}, {0, 0}};
  // A text rawVersion wins, then a text version. A rawVersion that is a number is passed over.
  // Trailing text, an array at the top or a nested key yields no version, and the folder's
  // modification time is used.
  const Case cases[] = {
      {R"({"rawVersion": "v3.1.2", "version": "3.1"})", "-vv3.1.2"},
      {R"( {"version": "3.1"} )", "-ver-3.1"},
      {R"({"rawVersion": 7, "version": "3.1"})", "-ver-3.1"},
      {R"({"version": "3.1"} trailing)", "-mtime-0"},
      {R"([{"version": "3.1"}])", "-mtime-0"},
      {R"({"nested": {"rawVersion": "x"}})", "-mtime-0"},
  };
  for (const Case& c : cases) {
    // Creating this file updates the folder's modification time, so the time is set back to zero
    // before each identity is read; otherwise "-mtime-0" could not be expected.
    write_bytes(game / "launcher-settings.json", c.settings);
    ::utimensat(AT_FDCWD, game.c_str(), zero, 0);
    EXPECT_EQ(game_identity(game), root + c.suffix) << c.settings;
  }
  fs::remove(game / "launcher-settings.json");
  ::utimensat(AT_FDCWD, game.c_str(), zero, 0);
  EXPECT_EQ(game_identity(game), root + "-mtime-0");
  EXPECT_TRUE(game_identity(dir.path() / "missing").ends_with("-unknown"));
}

TEST(VanillaFingerprint, RulesFingerprint) {
  rules::RuleSet empty;
  // The text is pinned exactly: it ends up in the cache fingerprint, so a change to the digest of
  // the same rules would stop existing cache files from matching.
  EXPECT_EQ(rules_fingerprint(empty), "cbf29ce484222325");
  rules::RuleSet flagged;
  flagged.supplies_scripted_effect_params = true;
  EXPECT_NE(rules_fingerprint(flagged), rules_fingerprint(empty));

  auto type = [](std::string name, std::vector<std::string> paths) {
    rules::TypeDefinition t;
    t.name = std::move(name);
    t.path_options.paths = std::move(paths);
    return t;
  };
  rules::RuleSet a;
  // Both sets hold the same two types, but the types and the paths of x are listed in opposite
  // order. The digest must not depend on either order.
  a.types = {type("x", {"common/a", "common/b"}), type("y", {})};
  rules::RuleSet b;
  b.types = {type("y", {}), type("x", {"common/b", "common/a"})};
  EXPECT_EQ(rules_fingerprint(a), rules_fingerprint(b));

  rules::TypeLocalisation l1;
  l1.explicit_key = "name";
  rules::TypeLocalisation l2;
  l2.explicit_key = "desc";
  // The order of localisation entries does count. Type x is at index 0 in one set and 1 in the
  // other, and it gets the same two entries reversed.
  a.types[0].localisation = {l1, l2};
  b.types[1].localisation = {l2, l1};
  EXPECT_NE(rules_fingerprint(a), rules_fingerprint(b));

  rules::RuleSet folders;
  folders.folders = {"common"};
  EXPECT_NE(rules_fingerprint(folders), rules_fingerprint(empty));
  // A folder that does not exist still gives a usable fingerprint: the identity ends in
  // "-unknown", followed by the rules digest.
  const std::string fp = cache_fingerprint(fs::path("/nonexistent/qelvok"), empty);
  EXPECT_TRUE(fp.ends_with("-unknown|rs:cbf29ce484222325"));
}

// An effect that writes an array is a variable writer: its line is part of the digest, so rules
// that add or drop such a writer never share a base-game cache. The digest covers exactly
// value_set:"add_to_array":"array", value_set_fields:"add_to_array":[("array", "array")] and
// variable_effect:"add_to_array".
TEST(VanillaFingerprint, ArrayWritersAreVariableWriters) {
  TempDir dir;
  // The rule is loaded from a file so that the digest covers what the loader derives from it, not
  // fields set by hand.
  dir.write("effects.qzt", "alias[effect:add_to_array] = {\n    array = value_set[array]\n    value = int\n}\n");
  const auto strings = string_table::new_table();
  const rules::LoadedRules loaded = rules::load_rules(dir.path().string(), strings, rules::kRulesScanBudget);
  // An exact value is compared because a mere difference from the empty set would not show which
  // lines went into the digest.
  EXPECT_EQ(rules_fingerprint(loaded.rules), "f81c5fea57f02156");
}

}  // namespace
}  // namespace qelvok::index::vanilla_cache
