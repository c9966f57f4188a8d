// A batch's filing threads, however many, end with the candidate map that filing and retracting
// one file after the other makes.
#include "info/template_filer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "info_test_util.hpp"

namespace {

using namespace qelvok;
using namespace qelvok::info;
using namespace qelvok::info::testing;

// A file's inputs: for each of its names, one candidate under (type, name) per token, the names
// shared with other files so that lists gather several files.
FileTemplateData file_inputs(const std::string& file, int first, int count, int round) {
  // The type follows the parity of n, and 40 is even, so two files share a key where their names
  // overlap and their first values are both even or both odd. With first 3 and first 5, name_5 is
  // an "idea" at n = 2 - 1 only in neither: n is 2 and 0, so both file it as "scripted_effect". A
  // count of at most 40 keeps the keys within one file distinct.
  FileTemplateData data;
  data.file = SharedText(file);
  TemplateCandidateMap candidates;
  for (int n = 0; n < count; ++n) {
    const std::string name = "name_" + std::to_string((first + n) % 40);
    auto& list = candidates[TemplateKey{n % 2 == 0 ? "scripted_effect" : "idea", name}];
    // One to three candidates per name: n = 2 in round 0 gives tokens 8, 9 and 10. As t stays
    // below 4, no token repeats in a file. The round changes the list lengths and is stored in
    // each candidate, so one left over from an earlier filing shows up in the dump.
    for (int t = 0; t < 1 + (n + round) % 3; ++t)
      list.push_back(TemplateCandidate{data.file, static_cast<std::uint32_t>(n * 4 + t), static_cast<std::uint32_t>(round)});
  }
  set_template_candidates(data, std::move(candidates));
  return data;
}

std::string dump_candidates(const TemplateCandidateParts& parts) {
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < TemplateCandidateParts::kParts; ++p) {
    for (const auto& [key, list] : parts.parts[p]) {
      // Equal dumps alone would not reveal a key filed under the wrong part, since the part is not
      // written to the line.
      EXPECT_EQ(TemplateCandidateParts::part_of(key), p);
      std::string line = key.type_name.str() + "/" + key.lower_name.str() + "=";
      for (const TemplateCandidate& c : list)
        line += c.file.str() + ":" + std::to_string(c.token) + ":" + std::to_string(c.template_) + ",";
      lines.push_back(std::move(line));
    }
  }
  // Sorting the lines makes the walk order of the maps irrelevant, while the order of candidates
  // inside each list still counts.
  std::sort(lines.begin(), lines.end());
  return join(lines);
}

// Files filed, some replaced (retracted, then filed again) and some only retracted.
struct Step {
  std::string file;
  int first = 0;
  int count = 0;  // none: only the retraction
  int round = 0;
};

const std::vector<Step> kBefore = {{"a", 0, 12, 0}, {"b", 5, 20, 0}, {"c", 30, 15, 0}};
// Here "a" and "c" are replaced, "b" is only retracted, and "d" is filed, retracted and filed
// again within the batch.
const std::vector<Step> kBatch = {{"d", 2, 30, 1}, {"a", 3, 10, 1}, {"e", 0, 40, 1}, {"b", 0, 0, 0},
                                  {"c", 30, 25, 2}, {"f", 7, 33, 2}, {"d", 0, 0, 0}, {"d", 1, 5, 3}};

void file_in_turn(TemplateCandidates filing, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    filing.remove(step.file);
    if (step.count == 0) continue;
    FileTemplateData inputs = file_inputs(step.file, step.first, step.count, step.round);
    filing.add(inputs);
  }
}

TEST(DeferredTemplateFiler, AnyNumberOfThreadsFilesAsOneFileAfterTheOther) {
  TemplateCandidateParts serial;
  SharedTextMap<std::vector<TemplateKey>> serial_keys;
  file_in_turn(TemplateCandidates{serial, serial_keys}, kBefore);
  file_in_turn(TemplateCandidates{serial, serial_keys}, kBatch);
  const std::string want = dump_candidates(serial);
  // Guards against comparing one empty dump with another.
  ASSERT_NE(want, "");

  // Runs from a single thread to 20, more than the eight steps of the batch.
  for (const std::size_t threads : {1u, 2u, 3u, 8u, 20u}) {
    SCOPED_TRACE(threads);
    TemplateCandidateParts candidates;
    SharedTextMap<std::vector<TemplateKey>> keys;
    file_in_turn(TemplateCandidates{candidates, keys}, kBefore);
    DeferredTemplateFiler filer(candidates, threads);
    EXPECT_TRUE(candidates.empty()) << "the batch holds the candidates filed before it";
    for (const Step& step : kBatch) {
      if (const auto filed = keys.find(step.file); filed != keys.end()) {
        // The name is copied and the list moved out before the erase, which destroys the entry
        // both come from.
        SharedText file = filed->first;
        std::vector<TemplateKey> list = std::move(filed->second);
        keys.erase(filed);
        filer.remove(std::move(file), std::move(list));
      }
      if (step.count == 0) continue;
      FileTemplateData inputs = file_inputs(step.file, step.first, step.count, step.round);
      // The keys must be taken before add, because the next line moves the whole of inputs away.
      keys.insert_or_assign(inputs.file, std::move(inputs.keys));
      filer.add(std::move(inputs));
    }
    const TemplateCandidateParts filed = filer.finish();
    EXPECT_EQ(dump_candidates(filed), want);
    EXPECT_EQ(filed.size(), serial.size());
  }
}

TEST(DeferredTemplateFiler, DroppedUnfinishedLetsItsThreadsGo) {
  TemplateCandidateParts candidates;
  SharedTextMap<std::vector<TemplateKey>> keys;
  file_in_turn(TemplateCandidates{candidates, keys}, kBefore);
  for (int round = 0; round < 20; ++round) {
    // The filer is destroyed at the end of each round without finish, so a destructor that waited
    // forever would hang the test here.
    DeferredTemplateFiler dropped(candidates, 4);
    for (int i = 0; i < 40 + round; ++i) dropped.add(file_inputs("g" + std::to_string(i), i, 10, round));
  }
  EXPECT_TRUE(candidates.empty());
}

}  // namespace
