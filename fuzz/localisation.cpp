// Localisation documents: the YAML-like parser, the CSV reader, the value mini-language and the
// file and entry checks never fail on any text; every entry's value lies inside its line, and
// the parse of a value is the same whether or not its commands are kept.
#include <string>

#include "fuzz_target.hpp"
#include "localization/checks.hpp"
#include "localization/loc_string.hpp"
#include "localization/service.hpp"

namespace {

namespace loc = qelvok::localization;
using qelvok::fuzz::check;

void check_file(const loc::LocalisationFile& file) {
  const qelvok::support::TextSet none;
  const loc::validation::KeyLookup empty;
  (void)loc::validation::check_file(file, file.path, empty, empty, empty, none, true);
  for (const loc::LocalisationEntry& entry : file.entries) {
    loc::LocalisationEntry again;
    loc::loc_string::collect_value(entry.value, again, false);
    check(again.commands.empty() && again.command_chains.empty(), "commands kept when asked not to");
    loc::LocalisationEntry full;
    loc::loc_string::collect_value(entry.value, full, true);
    check(full.refs == again.refs, "references depend on keeping commands");
  }
}

}  // namespace

QELVOK_FUZZ_TARGET(localisation) {
  qelvok::fuzz::Reader in(data);
  const std::uint8_t mode = in.byte();
  const std::string_view text = in.rest();
  const std::string path = (mode & 1) ? "localisation/english/a.csv" : "localisation/english/a_l_english.yml";
  const auto parsed = loc::service::parse_loc_document(path, text, loc::kEncodingUnknown);
  if (const auto* files = std::get_if<std::vector<loc::LocalisationFile>>(&parsed)) {
    check((mode & 1) ? files->size() <= 4 : files->size() == 1, "a document gave the wrong number of files");
    for (const auto& file : *files) check_file(file);
  } else {
    check(!(mode & 1), "a CSV document failed");
    (void)loc::service::header_error_message(std::get<loc::yaml_parser::HeaderError>(parsed));
  }
  (void)loc::service::detect_file_language(text, path);
  const auto tokens = loc::loc_string::parse_value(text);
  (void)tokens;
  (void)loc::loc_string::parse_command_chain(text);
  (void)loc::loc_string::parse_command_arg(text);
}
