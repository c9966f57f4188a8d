/*
 * Checks the conversions between file URLs and path texts, along with the helpers that classify
 * paths, filter path lists and cut one line out of a text. The two basic conversions take the path
 * style as an argument, so the tables run the POSIX and the Windows rules on whatever platform
 * builds the test. An empty optional in a table means the input is refused rather than converted
 * to something close. The round-trip test feeds the result of one direction into the other. The
 * tests share no state, so they can run in any order.
 */
#include "lsp/access/paths.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace {

namespace paths = qelvok::lsp::paths;
using paths::PathStyle;

// A URL that does not parse and a URL the conversion refuses both come back as nullopt, so an
// expected nullopt in the tables does not tell which of the two steps said no.
std::optional<std::string> to_path(std::string_view uri, PathStyle style) {
  auto url = boost::urls::parse_uri(uri);
  if (!url) return std::nullopt;
  return paths::file_url_to_path_text(*url, style);
}

TEST(Paths, FileUrlToPathPosix) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // A host of localhost, in any letter case, counts as no host, but a user name or port beside it
  // refuses the URL. Dot segments are resolved with their escapes decoded: in
  // /w/./mod/%2E%2E/x.txt the "." goes, %2E%2E removes mod, and /w/x.txt is left.
  const Case cases[] = {
      {"file:///w/mod/a.txt", "/w/mod/a.txt"},
      {"file://localhost/w/a.txt", "/w/a.txt"},
      {"file://LocalHost/w/a.txt", "/w/a.txt"},
      {"file:/w/a.txt", "/w/a.txt"},
      {"file:///w/a%20b/%C3%A9.txt", "/w/a b/\xC3\xA9.txt"},
      {"file:///w/mod/../x.txt", "/w/x.txt"},
      {"file:///w/./mod/%2E%2E/x.txt", "/w/x.txt"},
      {"file:///../../x.txt", "/x.txt"},  // never above the root
      {"file:///", "/"},
      {"file://server/share/a.txt", std::nullopt},  // network paths are Windows-only
      {"file:///w/a%2Fb.txt", std::nullopt},         // a separator hidden in a name
      {"file:///w/a%00.txt", std::nullopt},          // a NUL would cut the path short
      {"file://user@localhost/w/a.txt", std::nullopt},
      {"file://localhost:80/w/a.txt", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_path(c.uri, PathStyle::Posix), c.path) << c.uri;
}

TEST(Paths, FileUrlToPathWindows) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // The drive, or the server with its share, is the root that ".." cannot climb past. In
  // /C:/a/../../x.txt the first ".." removes a and the second finds nothing left to remove, giving
  // C:\x.txt. A bare drive gains its backslash because C: alone would mean the drive's current
  // folder.
  const Case cases[] = {
      {"file:///C:/Users/me/mod/a.txt", "C:\\Users\\me\\mod\\a.txt"},
      {"file:///c%3A/Users/a.txt", "c:\\Users\\a.txt"},  // case of the drive letter kept
      {"file:///C:", "C:\\"},
      {"file:///C:/a/../../x.txt", "C:\\x.txt"},  // ".." does not remove the drive
      {"file://server/share/dir/a.txt", "\\\\server\\share\\dir\\a.txt"},
      {"file://localhost/C:/a.txt", "C:\\a.txt"},
      {"file:///a/b.txt", std::nullopt},  // no drive
      {"file:///C:/a%5Cb.txt", std::nullopt},
      {"file:///C:/%FF.txt", std::nullopt},  // not valid Unicode
      {"file://server/share/../../x.txt", "\\\\server\\share\\x.txt"},  // nor the share
      // The server name follows the rules of a segment: no separator, NUL or invalid UTF-8.
      {"file://a%5Cb/share/x", std::nullopt},
      {"file://a%2Fb/share/x", std::nullopt},
      {"file://a%00b/share/x", std::nullopt},
      {"file://%5C/C:/a.txt", std::nullopt},
      {"file://%FF/share/x", std::nullopt},
      // "." and "?" would make a device or verbatim path.
      {"file://./pipe/x", std::nullopt},
      {"file://%3F/C:/x", std::nullopt},
      {"file://%2E/pipe/x", std::nullopt},
      // A network path needs a share.
      {"file://srv/", std::nullopt},
      {"file://srv", std::nullopt},
      {"file://srv//a.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_path(c.uri, PathStyle::Windows), c.path) << c.uri;
}

TEST(Paths, PathToFileUrl) {
  struct Case {
    const char* path;
    PathStyle style;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"/w/mod/a.txt", PathStyle::Posix, "file:///w/mod/a.txt"},
      {"/w//mod/./a b#%?.txt", PathStyle::Posix, "file:///w/mod/a%20b%23%25%3F.txt"},
      {"/w/mod/", PathStyle::Posix, "file:///w/mod"},
      {"/", PathStyle::Posix, "file:///"},
      {"/a/\xC3\xA9/[x]^", PathStyle::Posix, "file:///a/%C3%A9/%5Bx%5D%5E"},
      {"relative/a.txt", PathStyle::Posix, std::nullopt},
      {"C:\\Users\\me\\a.txt", PathStyle::Windows, "file:///C:/Users/me/a.txt"},
      {"c:/Users/me/a.txt", PathStyle::Windows, "file:///c:/Users/me/a.txt"},
      {"C:\\", PathStyle::Windows, "file:///C:/"},
      {"C:a.txt", PathStyle::Windows, std::nullopt},  // relative to a drive's current folder
      {"\\\\server\\share\\d\\a.txt", PathStyle::Windows, "file://server/share/d/a.txt"},
      {"\\\\?\\C:\\a\\b.txt", PathStyle::Windows, "file:///C:/a/b.txt"},
      {"\\\\?\\UNC\\server\\share\\a.txt", PathStyle::Windows, "file://server/share/a.txt"},
      {"\\\\.\\pipe\\x", PathStyle::Windows, std::nullopt},
      {"\\a.txt", PathStyle::Windows, std::nullopt},
      {"\\\\srv\\", PathStyle::Windows, std::nullopt},  // a network path without a share
      {"\\\\srv\\\\a.txt", PathStyle::Windows, std::nullopt},
      {"\\\\?\\UNC\\.\\share\\x", PathStyle::Windows, std::nullopt},
      {"\\\\?\\UNC\\a/b\\share\\x", PathStyle::Windows, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::path_text_to_file_url_text(c.path, c.style), c.url) << c.path;
  }
}

TEST(Paths, WindowsFormsRoundTrip) {
  // Both URLs are already in the form the writer produces, so exact equality is a fair check; %20
  // has to become a blank in the path and be escaped again.
  for (const char* uri : {"file:///C:/Users/me/a%20b.txt", "file://server/share/d/a.txt"}) {
    auto path = to_path(uri, PathStyle::Windows);
    ASSERT_TRUE(path) << uri;
    EXPECT_EQ(paths::path_text_to_file_url_text(*path, PathStyle::Windows), uri);
  }
}

TEST(Paths, CanonicalFileUri) {
  // An empty result has three causes here: the text does not parse, it is no file URL, or it is
  // canonical already. The buffer is copied into a string because it belongs to c, which ends with
  // the lambda.
  auto canonical = [](std::string_view uri) -> std::optional<std::string> {
    auto url = boost::urls::parse_uri(uri);
    if (!url) return std::nullopt;
    auto c = paths::canonical_file_uri(*url);
    if (!c) return std::nullopt;
    return std::string(c->buffer());
  };
  // Canonical already: none, the handler keeps what it received.
  EXPECT_EQ(canonical("file:///w/mod/a.txt"), std::nullopt);
  EXPECT_EQ(canonical("file:///w/mod/%C3%A9.txt"), std::nullopt);
  EXPECT_EQ(canonical("file://localhost/w/mod/a.txt"), "file:///w/mod/a.txt");
  EXPECT_EQ(canonical("FILE:///w/mod/a.txt"), "file:///w/mod/a.txt");
  // %61 is a plain letter and loses its escape, while the bytes of %C3%A9 above need theirs and
  // stay.
  EXPECT_EQ(canonical("file:///w/mod/%61.txt"), "file:///w/mod/a.txt");
  EXPECT_EQ(canonical("file:///w/mod/sub/../a.txt"), "file:///w/mod/a.txt");
  EXPECT_EQ(canonical("file:///w/mod/a.txt#frag"), "file:///w/mod/a.txt");
  EXPECT_EQ(canonical("https://example.com/a.txt"), std::nullopt);
  EXPECT_EQ(canonical("untitled:Untitled-1"), std::nullopt);

  // Unlike the optional above, this form hands back a string in each case: the canonical URL, or
  // the input unchanged when there is none.
  EXPECT_EQ(paths::normalize_uri_string("file://localhost/w/a.txt"), "file:///w/a.txt");
  EXPECT_EQ(paths::normalize_uri_string("not a uri"), "not a uri");
  EXPECT_EQ(paths::normalize_uri_string("file:///w/a.txt"), "file:///w/a.txt");
}

TEST(Paths, StrictAndLenientConversions) {
  EXPECT_EQ(paths::file_uri_to_path("file:///w/a.txt"), std::filesystem::path("/w/a.txt"));
  EXPECT_EQ(paths::file_uri_to_path("untitled:Untitled-1"), std::nullopt);
  EXPECT_EQ(paths::file_uri_to_path("http:///w/a.txt"), std::nullopt);
  EXPECT_EQ(paths::file_uri_to_path("/w/a.txt"), std::nullopt);

  EXPECT_EQ(paths::uri_to_path_string("untitled:Untitled-1"), "untitled:Untitled-1");
  EXPECT_EQ(paths::uri_to_path_string("file:///w/a%20b.txt"), "/w/a b.txt");
  EXPECT_EQ(paths::uri_to_path_string("file://server/x y"), "server/x y");  // not a URL: the rest
  EXPECT_EQ(paths::uri_to_path_string("FILE://server/x y"), "FILE://server/x y");  // case-sensitive
  EXPECT_EQ(paths::uri_to_path_string("file://"), "");
  EXPECT_EQ(paths::uri_to_path_string("file:/"), "/");
  EXPECT_EQ(paths::uri_to_path_string("/plain/path.txt"), "/plain/path.txt");
  EXPECT_EQ(paths::uri_to_path_string("file:///w/%FF.txt"), "/w/%FF.txt");  // not valid Unicode

  EXPECT_EQ(paths::path_to_uri_string("/w/a b.txt"), "file:///w/a%20b.txt");
  // A relative path just gets the prefix, which puts rel where a URL has its host.
  EXPECT_EQ(paths::path_to_uri_string("rel/a.txt"), "file://rel/a.txt");

  const auto fallback = boost::urls::url("file:///fallback");
  EXPECT_EQ(paths::parse_uri("file:///w/a.txt", fallback).buffer(), "file:///w/a.txt");
  EXPECT_EQ(paths::parse_uri("::not a uri", fallback).buffer(), "file:///fallback");
}

TEST(Paths, Classification) {
  EXPECT_TRUE(paths::is_rules_file("Rules.QZT"));
  // A bare extension passes as a rules file, but a script or localisation file needs a name before
  // the dot.
  EXPECT_TRUE(paths::is_rules_file(".qzt"));
  EXPECT_FALSE(paths::is_rules_file("qzt"));
  EXPECT_TRUE(paths::is_rules_file("/r/common.qzt"));

  EXPECT_TRUE(paths::is_script_file("A.GUI"));
  EXPECT_TRUE(paths::is_script_file("/m/common/x.asset"));
  EXPECT_FALSE(paths::is_script_file(".txt"));
  EXPECT_FALSE(paths::is_script_file("a.txt.bak"));
  EXPECT_FALSE(paths::is_script_file("txt"));
  EXPECT_FALSE(paths::is_script_file("/m/.."));

  // Both the folder and the extension must match. The folder is compared as a whole name, so
  // localisation_old fails although it begins with an accepted one.
  EXPECT_FALSE(paths::is_localisation_file("mod/localisation_old/x.yml"));
  EXPECT_TRUE(paths::is_localisation_file("mod/Localisation/sub/x.YML"));
  EXPECT_TRUE(paths::is_localisation_file("file:///m/localization/x.csv"));
  EXPECT_TRUE(paths::is_localisation_file("C:\\m\\localisation_synced\\x.yaml"));
  EXPECT_FALSE(paths::is_localisation_file("mod/localisation/x.txt"));
  EXPECT_FALSE(paths::is_localisation_file("mod/localisation/.yml"));

  // The dot in b.c belongs to a folder and gives no extension; a final dot gives an empty one,
  // which is not the same as none.
  EXPECT_EQ(paths::extension_of("a/b.c/d"), std::nullopt);
  EXPECT_EQ(paths::extension_of("a/b.tar.gz"), "gz");
  EXPECT_EQ(paths::extension_of("a/b."), "");
  EXPECT_EQ(paths::forward_slashes("a\\b/c\\"), "a/b/c/");
}

TEST(Paths, PathsNotIn) {
  using std::filesystem::path;
  // A trailing or doubled slash makes no difference, so /w/b/ and /w//d are dropped. Removing
  // /w/a/x leaves its parent /w/a, and the survivors keep their order.
  const std::vector<path> current = {"/w/a", "/w/b/", "/w/c", "/w//d"};
  const std::vector<path> removed = {"/w/b", "/w/d/", "/w/a/x"};
  EXPECT_EQ(qelvok::lsp::server::paths_not_in(current, removed), (std::vector<path>{"/w/a", "/w/c"}));
  EXPECT_EQ(qelvok::lsp::server::paths_not_in({"a/b"}, {"/a/b"}), (std::vector<path>{"a/b"}));
}

TEST(Paths, PushLineText) {
  // The starts are byte offsets of the lines. One entry is expected per call, even for an index
  // past the last line, which gives an empty one.
  auto line = [](std::string_view text, std::vector<std::uint32_t> starts, std::size_t index) {
    std::vector<std::vector<char32_t>> lines;
    qelvok::lsp::state::push_line_text(text, starts, index, lines);
    EXPECT_EQ(lines.size(), 1u);
    return lines.back();
  };
  const std::vector<char32_t> abc = {U'a', U'b', U'c'};
  EXPECT_EQ(line("abc\nx", {0, 4}, 0), abc);
  EXPECT_EQ(line("abc\r\nx", {0, 5}, 0), abc);
  EXPECT_EQ(line("x\nabc\r", {0, 2}, 1), abc);
  EXPECT_EQ(line("abc", {0}, 3), std::vector<char32_t>{});
  // Two bytes, four bytes and the line feed put the next start at 7, yet the line holds two code
  // points.
  EXPECT_EQ(line("\xC3\xA9\xF0\x9F\x98\x80\n", {0, 7}, 0), (std::vector<char32_t>{0xE9, 0x1F600}));
  EXPECT_EQ(line("\n", {0, 1}, 1), std::vector<char32_t>{});
}

}  // namespace
