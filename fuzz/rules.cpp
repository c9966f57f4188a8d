// Rules files: a fuzzed rules file is loaded as a rules directory twice (one string table, so
// the second load meets texts interned already); both loads give the same text form of every
// definition and the same findings. The list readers of "folders.qzt" and "modifiers.log" take
// the same bytes.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_target.hpp"
#include "rules/load.hpp"
#include "rules/text_form.hpp"

namespace {

namespace fs = std::filesystem;
namespace rules = qelvok::rules;
using qelvok::fuzz::check;

std::string text_form_of(const rules::LoadedRules& loaded) {
  const rules::RuleSet& r = loaded.rules;
  std::string out;
  rules::write_text_form(out, r.types);
  rules::write_text_form(out, r.aliases);
  rules::write_text_form(out, r.single_aliases);
  rules::write_text_form(out, r.enums);
  rules::write_text_form(out, r.complex_enums);
  rules::write_text_form(out, r.root_rules);
  rules::write_text_form(out, r.modifiers);
  rules::write_text_form(out, r.scopes);
  rules::write_text_form(out, r.links);
  rules::write_text_form(out, r.folders);
  for (const auto& f : loaded.findings) {
    out += '\n';
    out += std::string(f.code) + ' ' + std::to_string(f.line) + ':' + std::to_string(f.column) + ' ' + f.message;
  }
  return out;
}

// A rules directory of this process, removed at exit.
struct WorkDir {
  fs::path path = fs::temp_directory_path() / ("qelvok-fuzz-rules-" + std::to_string(::getpid()));
  WorkDir() { fs::create_directories(path); }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

}  // namespace

QELVOK_FUZZ_TARGET(rules) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  (void)rules::read_folder_lines(text);
  (void)rules::read_modifier_log(text);

  const fs::path file = work_dir() / "fuzz.qzt";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const auto table = qelvok::string_table::new_table();
  const rules::ScanBudget budget{16, 1u << 24, 1u << 22};
  const std::string first = text_form_of(rules::load_rules(work_dir(), table, budget));
  const std::string second = text_form_of(rules::load_rules(work_dir(), table, budget));
  check(first == second, "loading the same rules twice gave different rule sets");
}
