#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/codelens/code_lens.hpp"

namespace qelvok::analysis::codelens {
namespace {

info::ReferenceLocation site(const char* file, std::uint32_t line, std::uint16_t column) {
  const parser::Position at{line, column};
  return {index::SharedText(file), {at, at}, {at, at}};
}

TEST(CodeLensTitle, CountsInWords) {
  EXPECT_EQ(reference_title(0), "0 references");
  EXPECT_EQ(reference_title(1), "1 reference");
  EXPECT_EQ(reference_title(12), "12 references");
}

TEST(CodeLensSites, OpenDocumentsFirstAndTheirWorkspaceSitesDropped) {
  std::vector<info::ReferenceLocation> open{site("u:open", 3, 1)};
  std::vector<info::ReferenceLocation> workspace{site("u:open", 9, 9), site("u:closed", 2, 4), site("u:closed", 5, 0)};
  const auto merged =
      merge_sites(std::move(open), std::move(workspace), [](std::string_view uri) { return uri == "u:open"; });
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].file.view(), "u:open");
  EXPECT_EQ(merged[0].name_range.start.line, 3u);  // the live site, not the recorded one
  EXPECT_EQ(merged[1].file.view(), "u:closed");
  EXPECT_EQ(merged[2].name_range.start.line, 5u);
}

TEST(CodeLensSites, LocationWidthInPositionUnits) {
  struct Case {
    const char* name;
    const char* encoding;
    std::uint32_t end;
  } cases[] = {
      {"plain", "utf-16", 7 + 5},
      {"a\xF0\x9F\x98\x80" "b", "utf-16", 7 + 4},  // a character above U+FFFF is two units
      {"a\xF0\x9F\x98\x80" "b", "utf-32", 7 + 3},
      {"", "utf-16", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_range(site("u", 4, 7), c.name, c.encoding), (SiteRange{3, 7, c.end})) << c.name << c.encoding;
  }
  EXPECT_EQ(site_range(site("u", 0, 2), "x", "utf-16").line, 0u);  // line 0 stays 0
}

}  // namespace
}  // namespace qelvok::analysis::codelens
