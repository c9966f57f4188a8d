// Key census of a mod's scripted effects and scripted triggers through a qelvok-server binary.
//
// For every scripted effect and scripted trigger (the top-level blocks of the script files below
// common/scripted_effects and common/scripted_triggers), two counts:
// - keys: the keys of every script file of the mod that spell its name (a plain parse of each
//   file, ASCII case ignored), its own definitions left out; only the files the server reads with
//   its default settings count (below its script folders), the others' keys are counted apart;
// - references: the places textDocument/references lists from its first definition, declarations
//   left out, as the server answers after its workspace scan with the census rules.
// A key that the references do not list is a difference, and so is a listed place that is no such
// key. Each difference is put in one of these kinds:
// - "definition": the key defines the scripted trigger or effect of the same name (the other kind);
// - "other type": the references of that same-named other entity list the key;
// - "parameter": the key stands directly in the block of a key that names a scripted effect or
//   trigger, a call whose block holds its parameters;
// - "unexplained": a key of none of these kinds, or a listed place that is no key spelling the
//   name.
// The rules decide keys the census cannot see, so the kinds say where a difference stands; the
// program prints the totals, the differing entities and (up to a limit) the differing places with
// the keys of their enclosing blocks, for inspection.
//
// Environment:
//   QELVOK_CENSUS_SERVER  the server binary (default: the one built beside this program), so the
//                         census runs against any build;
//   QELVOK_CENSUS_MOD     the mod (default $QELVOK_BENCH_CORPUS/hoi4-lotr, the corpus defaulting
//                         to ../shared/corpus beside the source tree);
//   QELVOK_CENSUS_RULES   the rules directory (default bench/rules/census);
//   QELVOK_CENSUS_PLACES  how many differing places are printed (default 60; 0 prints none);
//                         the unexplained ones come first.
// Exit status: 0 when every difference has a kind, 1 when some difference is unexplained or some
// references request was answered with neither places nor null, 2 when the census could not run
// (no mod, no initialize answer, no scan, a request without an answer).

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_server.hpp"
#include "parser/parser.hpp"
#include "parser/tree.hpp"
#include "server_process.hpp"
#include "string_table/string_table.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

constexpr std::chrono::milliseconds kScanTimeout{900000};
constexpr std::chrono::milliseconds kRequestTimeout{300000};
// References requests in flight at once.
constexpr std::size_t kWindow = 8;

enum class Kind : std::uint8_t { Effect = 0, Trigger = 1 };
constexpr std::string_view kKindNames[] = {"effect", "trigger"};
constexpr std::string_view kDefinitionFolders[] = {"common/scripted_effects", "common/scripted_triggers"};

// A place in the mod: the file's path relative to the mod, a 0-based line and a column in
// characters (the parser's and the utf-32 position encoding's unit).
using Place = std::tuple<std::string, std::uint32_t, std::uint32_t>;

struct KeySite {
  Place place;
  std::string context;     // the keys of the enclosing blocks, outermost first, " > " between
  std::string parent_key;  // the key of the block the key stands in, folded; empty at the top level
};

struct Entity {
  Kind kind = Kind::Effect;
  std::string name;  // as first defined
  std::vector<Place> definitions;
  std::vector<KeySite> keys;  // definitions left out
  std::set<Place> references;
  bool answered = false;       // with a list of places
  bool answered_null = false;  // with null: no places
};

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

fs::path default_mod() {
  const char* env = std::getenv("QELVOK_BENCH_CORPUS");
  const fs::path corpus = env ? fs::path(env) : fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  return corpus / "hoi4-lotr";
}

std::string folded(std::string_view text) {
  std::string out(text);
  qelvok::support::ascii_lower_in_place(out);
  return out;
}

// Whether the server reads a mod-relative path as a script file with its default settings: below
// one of its script folders, and not one of the files it skips by name.
bool read_by_server(std::string_view relative) {
  static constexpr std::string_view kFolders[] = {"common", "events", "history", "gfx", "interface",
                                                  "decisions", "missions", "sound", "music"};
  static constexpr std::string_view kSkipped[] = {"Changelog.txt", "README.txt", "LICENSE.txt"};
  const auto slash = relative.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view name = relative.substr(relative.rfind('/') + 1);
  return std::find(std::begin(kFolders), std::end(kFolders), relative.substr(0, slash)) != std::end(kFolders) &&
         std::find(std::begin(kSkipped), std::end(kSkipped), name) == std::end(kSkipped);
}

bool is_script_file(const fs::path& path) {
  static constexpr std::string_view kExtensions[] = {".txt", ".gui", ".gfx", ".sfx", ".asset", ".map"};
  const std::string extension = path.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](std::string_view e) { return qelvok::support::ascii_iequals(extension, e); });
}

// Which definitions folder holds a mod-relative path, if any.
std::optional<Kind> definitions_kind(std::string_view relative) {
  for (int k = 0; k < 2; ++k) {
    const std::string_view folder = kDefinitionFolders[k];
    if (relative.size() > folder.size() && relative[folder.size()] == '/' &&
        qelvok::support::ascii_istarts_with(relative, folder)) {
      return static_cast<Kind>(k);
    }
  }
  return std::nullopt;
}

std::string percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct ParsedScript {
  std::string relative;
  std::string text;  // decoded
  qelvok::parser::ParsedFile tree;
};

std::optional<ParsedScript> parse_script(const fs::path& mod, const fs::path& path,
                                         const qelvok::string_table::StringTable& table) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (qelvok::support::begins_with_utf16_mark(bytes)) return std::nullopt;
  ParsedScript script;
  script.relative = path.lexically_relative(mod).generic_string();
  script.text = qelvok::support::decode_text(std::move(bytes)).first;
  script.tree = qelvok::parser::parse_string_without_comments(script.text, table);
  return script;
}

std::string_view key_text(const ParsedScript& script, const qelvok::parser::Entry& entry) {
  const auto begin = std::min<std::size_t>(entry.key_bytes.begin, script.text.size());
  const auto end = std::min<std::size_t>(entry.key_bytes.end, script.text.size());
  return std::string_view(script.text).substr(begin, end - begin);
}

Place place_of(const ParsedScript& script, const qelvok::parser::Entry& entry) {
  return {script.relative, entry.start.line - 1, entry.start.column};
}

// The census: entities by (kind, folded name).
class Census {
 public:
  using Key = std::pair<Kind, std::string>;

  void add_definitions(const ParsedScript& script, Kind kind) {
    for (const auto ref : script.tree.children) {
      if (ref.kind != qelvok::parser::ChildKind::Entry) continue;
      const auto& entry = script.tree.entry(ref);
      const std::string_view key = key_text(script, entry);
      if (qelvok::parser::value_tag(entry.value) != qelvok::parser::ValueTag::Block || key.empty() ||
          key.front() == '@' || key.front() == '"') {
        continue;
      }
      auto& entity = entities_[{kind, folded(key)}];
      if (entity.definitions.empty()) {
        entity.kind = kind;
        entity.name = std::string(key);
      }
      entity.definitions.push_back(place_of(script, entry));
      names_.insert(folded(key));
    }
  }

  // The keys of a file the server reads count; those of any other file are only counted apart.
  void add_keys(const ParsedScript& script, bool read) {
    std::vector<std::string> chain;
    walk(script, script.tree.children, chain, read);
  }
  std::size_t keys_elsewhere() const { return keys_elsewhere_; }

  std::map<Key, Entity>& entities() { return entities_; }
  const std::set<std::string>& names() const { return names_; }

 private:
  void walk(const ParsedScript& script, std::span<const qelvok::parser::ChildRef> children,
            std::vector<std::string>& chain, bool read) {
    for (const auto ref : children) {
      if (ref.kind != qelvok::parser::ChildKind::Entry) continue;
      const auto& entry = script.tree.entry(ref);
      const std::string key(key_text(script, entry));
      const std::string name = folded(key);
      if (names_.contains(name) && !read) {
        ++keys_elsewhere_;
      } else if (names_.contains(name)) {
        const Place place = place_of(script, entry);
        std::string context;
        for (const auto& outer : chain) context += (context.empty() ? "" : " > ") + outer;
        for (const Kind kind : {Kind::Effect, Kind::Trigger}) {
          const auto found = entities_.find({kind, name});
          if (found == entities_.end()) continue;
          auto& defs = found->second.definitions;
          if (std::find(defs.begin(), defs.end(), place) != defs.end()) continue;
          found->second.keys.push_back(KeySite{place, context, chain.empty() ? std::string() : folded(chain.back())});
        }
      }
      if (qelvok::parser::value_tag(entry.value) == qelvok::parser::ValueTag::Block) {
        chain.push_back(key);
        walk(script, script.tree.block(entry.value), chain, read);
        chain.pop_back();
      }
    }
  }

  std::map<Key, Entity> entities_;
  std::set<std::string> names_;
  std::size_t keys_elsewhere_ = 0;
};

std::optional<Place> place_of_location(const json::value& location, const std::string& mod_prefix) {
  const auto* object = location.if_object();
  if (!object) return std::nullopt;
  const auto* uri = object->if_contains("uri");
  const auto* range = object->if_contains("range");
  if (!uri || !uri->is_string() || !range || !range->is_object()) return std::nullopt;
  std::string path = percent_decoded(uri->as_string());
  if (path.starts_with("file://")) path.erase(0, 7);
  if (path.starts_with(mod_prefix)) path.erase(0, mod_prefix.size());
  const auto& start = range->at("start");
  return Place{path, static_cast<std::uint32_t>(start.at("line").to_number<std::int64_t>()),
               static_cast<std::uint32_t>(start.at("character").to_number<std::int64_t>())};
}

std::string place_text(const Place& place) {
  return std::get<0>(place) + ":" + std::to_string(std::get<1>(place) + 1) + ":" + std::to_string(std::get<2>(place));
}

struct Difference {
  const Entity* entity = nullptr;
  Place place;
  std::string kind;
  std::string context;
};

}  // namespace

int main() {
  const fs::path mod = fs::weakly_canonical(env_or("QELVOK_CENSUS_MOD", default_mod().string()));
  const fs::path rules = fs::weakly_canonical(
      env_or("QELVOK_CENSUS_RULES", (fs::path(QELVOK_SOURCE_DIR) / "bench" / "rules" / "census").string()));
  ServerOptions options;
  options.executable = env_or("QELVOK_CENSUS_SERVER", options.executable);
  options.unset_env = {"QELVOK_LOG", "QELVOK_PROFILE", "QELVOK_SCAN_HOLD_FILE", "QELVOK_REQUEST_PANIC_ONCE",
                       "QELVOK_VALIDATE_PANIC_ONCE", "QELVOK_REINDEX_PANIC_ONCE"};
  const long places_limit = std::strtol(env_or("QELVOK_CENSUS_PLACES", "60").c_str(), nullptr, 10);
  if (!fs::is_directory(mod)) {
    std::fprintf(stderr, "census: no mod at %s\n", mod.c_str());
    return 2;
  }

  // The plain parse: definitions first, then every key of every script file.
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(mod, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && is_script_file(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  const auto table = qelvok::string_table::new_table();
  Census census;
  for (const auto& path : files) {
    const std::string relative = path.lexically_relative(mod).generic_string();
    const auto kind = definitions_kind(relative);
    if (!kind) continue;
    if (auto script = parse_script(mod, path, table)) census.add_definitions(*script, *kind);
  }
  for (const auto& path : files) {
    if (auto script = parse_script(mod, path, table)) census.add_keys(*script, read_by_server(script->relative));
  }
  auto& entities = census.entities();

  // The server: the mod as its one workspace folder, positions in characters.
  const fs::path cache = fs::temp_directory_path() / ("qelvok-census-" + std::to_string(::getpid()));
  fs::remove_all(cache, ec);
  fs::create_directories(cache, ec);
  struct CacheRemover {
    fs::path path;
    ~CacheRemover() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remover{cache};
  ServerProcess server(options);
  const auto answer = qelvok::bench::initialize_and_wait_for_scan(
      server, "file://" + percent_encoded(mod.string()),
      json::object{{"rulesCache", rules.string()}, {"language", "hoi4"}, {"cacheDir", cache.string()}},
      kScanTimeout,
      json::object{{"general", json::object{{"positionEncodings", json::array{"utf-32"}}}}});
  if (!answer) {
    std::fprintf(stderr, "census: the server did not answer initialize or finish its scan; stderr:\n%s\n",
                 server.stderr_text().substr(0, 4000).c_str());
    return 2;
  }
  const auto* encoding = answer->result() && answer->result()->is_object()
                             ? answer->result()->as_object().at("capabilities").as_object().if_contains("positionEncoding")
                             : nullptr;
  if (!encoding || !encoding->is_string() || encoding->as_string() != "utf-32") {
    std::fprintf(stderr, "census: the server does not offer utf-32 positions\n");
    return 2;
  }

  // References of every entity from its first definition, as an editor asks them: each
  // definitions file is opened, its entities' references are asked a few at a time, and it is
  // closed again.
  const std::string mod_prefix = mod.string() + "/";
  std::map<std::string, std::vector<Entity*>> by_file;
  for (auto& [key, entity] : entities) by_file[std::get<0>(entity.definitions.front())].push_back(&entity);
  bool told = false;
  for (const auto& [file, defined] : by_file) {
    const std::string uri = "file://" + percent_encoded(mod_prefix + file);
    std::ifstream in(mod / file, std::ios::binary);
    std::string text = qelvok::support::decode_text(
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()))
                           .first;
    server.notify("textDocument/didOpen",
                  json::object{{"textDocument", json::object{{"uri", uri},
                                                             {"languageId", "paradox"},
                                                             {"version", 1},
                                                             {"text", std::move(text)}}}});
    std::map<std::int64_t, Entity*> in_flight;
    std::size_t next = 0;
    while (next < defined.size() || !in_flight.empty()) {
      while (next < defined.size() && in_flight.size() < kWindow) {
        Entity* entity = defined[next++];
        const auto& [def_file, line, column] = entity->definitions.front();
        json::object params{{"textDocument", json::object{{"uri", uri}}},
                            {"position", json::object{{"line", line}, {"character", column}}},
                            {"context", json::object{{"includeDeclaration", false}}}};
        in_flight.emplace(server.request("textDocument/references", std::move(params)), entity);
      }
      const auto response = server.wait_for(
          [&](const Message& m) {
            return m.is_response() && m.id() && m.id()->is_int64() && in_flight.contains(m.id()->as_int64());
          },
          kRequestTimeout);
      if (!response) {
        std::fprintf(stderr, "census: a references request was not answered\n");
        return 2;
      }
      const auto id = response->id()->as_int64();
      Entity* entity = in_flight.at(id);
      in_flight.erase(id);
      const auto* result = response->result();
      if (result && result->is_null()) {
        entity->answered_null = true;  // no places
        continue;
      }
      if (!result || !result->is_array()) {
        if (!told) {
          std::fprintf(stderr, "census: references of %s answered %s\n", entity->name.c_str(),
                       json::serialize(response->json).substr(0, 500).c_str());
        }
        told = true;
        continue;
      }
      entity->answered = true;
      for (const auto& location : result->as_array()) {
        if (auto place = place_of_location(location, mod_prefix)) entity->references.insert(std::move(*place));
      }
    }
    server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", uri}}}});
  }
  server.request("shutdown");
  server.notify_without_params("exit");
  server.wait_exit(std::chrono::milliseconds(10000));

  // The differences and their kinds.
  std::size_t effects = 0, triggers = 0, reference_sum = 0, key_sum = 0, unanswered = 0, nulls = 0;
  std::map<std::string, std::size_t> kind_counts;
  std::vector<Difference> differences;
  std::vector<const Entity*> differing;
  for (auto& [key, entity] : entities) {
    (entity.kind == Kind::Effect ? effects : triggers) += 1;
    reference_sum += entity.references.size();
    key_sum += entity.keys.size();
    if (entity.answered_null) ++nulls;
    else if (!entity.answered) ++unanswered;
    const auto other = entities.find({entity.kind == Kind::Effect ? Kind::Trigger : Kind::Effect, key.second});
    const Entity* twin = other == entities.end() ? nullptr : &other->second;
    std::set<Place> key_places;
    bool differs = false;
    for (const auto& site : entity.keys) {
      key_places.insert(site.place);
      if (entity.references.contains(site.place)) continue;
      std::string kind = "unexplained";
      if (twin && std::find(twin->definitions.begin(), twin->definitions.end(), site.place) != twin->definitions.end()) {
        kind = "definition";
      } else if (twin && twin->references.contains(site.place)) {
        kind = "other type";
      } else if (!site.parent_key.empty() && census.names().contains(site.parent_key)) {
        kind = "parameter";
      }
      ++kind_counts["key not listed: " + kind];
      differences.push_back(Difference{&entity, site.place, kind, site.context});
      differs = true;
    }
    for (const auto& place : entity.references) {
      if (key_places.contains(place)) continue;
      ++kind_counts["listed, no key: unexplained"];
      differences.push_back(Difference{&entity, place, "listed, no key", "(no key spelling the name stands there)"});
      differs = true;
    }
    if (differs) differing.push_back(&entity);
  }

  std::printf("key census\n  server: %s\n  mod: %s\n  rules: %s\n", options.executable.c_str(), mod.c_str(),
              rules.c_str());
  std::printf("  script files: %zu; keys spelling a name in files the server does not read (not counted): %zu\n",
              files.size(), census.keys_elsewhere());
  std::printf("entities: %zu (%zu scripted effects, %zu scripted triggers); answered null (no places): %zu; "
              "not answered with places: %zu\n",
              effects + triggers, effects, triggers, nulls, unanswered);
  std::printf("total: references %zu, keys %zu, entities with a difference %zu\n", reference_sum, key_sum,
              differing.size());
  for (const auto& [kind, count] : kind_counts) std::printf("  %s: %zu\n", kind.c_str(), count);
  std::printf("differing entities (name, kind, keys, references):\n");
  for (const Entity* entity : differing) {
    std::printf("  %s %s %zu %zu\n", entity->name.c_str(), std::string(kKindNames[static_cast<int>(entity->kind)]).c_str(),
                entity->keys.size(), entity->references.size());
  }
  // The unexplained places first, then the others in entity order.
  std::stable_sort(differences.begin(), differences.end(), [](const Difference& a, const Difference& b) {
    const bool a_plain = a.kind != "unexplained" && a.kind != "listed, no key";
    const bool b_plain = b.kind != "unexplained" && b.kind != "listed, no key";
    return a_plain < b_plain;
  });
  const std::size_t shown = std::min<std::size_t>(differences.size(), places_limit > 0 ? places_limit : 0);
  std::printf("differing places (%zu of %zu; name, kind, place, kind of difference, enclosing keys):\n", shown,
              differences.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& d = differences[i];
    std::printf("  %s %s  %s  [%s]  %s\n", d.entity->name.c_str(),
                std::string(kKindNames[static_cast<int>(d.entity->kind)]).c_str(), place_text(d.place).c_str(),
                d.kind.c_str(), d.context.empty() ? "(top level)" : d.context.c_str());
  }
  const bool unexplained = std::any_of(differences.begin(), differences.end(), [](const Difference& d) {
    return d.kind == "unexplained" || d.kind == "listed, no key";
  });
  return unexplained || unanswered ? 1 : 0;
}
