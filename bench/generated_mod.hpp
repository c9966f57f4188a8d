#pragma once
// A generated mod for the rules of bench/rules/partial, shaped as a large mod checked against a
// real partial rules set: most calls of scripted effects and triggers and most values typed by
// the rules (`name = <modifier>`, `id = <event>`) stand in scope blocks the rules leave
// undescribed (`capital_scope`, `every_country`, `any_owned_province`, `owner`, …), nested two or
// three deep, beside the few effects the rules know.
//
// Of `files` script files: one in 20 holds 25 scripted effects, one in 20 25 scripted triggers, one
// in 40 30 event modifiers, one in 40 is an on-actions file (a file of no type, read undescribed
// from its top level), and the rest are event files of 4 events each (about 8 KB); one more event
// file, `events/big_events.txt`, holds events up to `big_bytes` (the file the typing benchmark
// edits). The text depends only on the arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace qelvok::bench {

struct GeneratedMod {
  std::filesystem::path root;
  std::filesystem::path big_file;  // events/big_events.txt
  std::size_t files = 0;           // script files written, the big one with them
  std::size_t bytes = 0;
};

namespace generated_detail {

// A fixed pseudo-random sequence (64-bit LCG), so that every run writes the same mod.
struct Sequence {
  std::uint64_t state;
  std::size_t next(std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  }
};

struct Names {
  std::size_t effect_files = 1;
  std::size_t trigger_files = 1;
  std::size_t modifier_files = 1;
  std::size_t event_files = 1;
  static constexpr std::size_t kEffects = 25;
  static constexpr std::size_t kTriggers = 25;
  static constexpr std::size_t kModifiers = 30;
  static constexpr std::size_t kEvents = 4;

  std::string effect(Sequence& s) const {
    return "bench_se_" + std::to_string(s.next(effect_files)) + "_" + std::to_string(s.next(kEffects));
  }
  std::string trigger(Sequence& s) const {
    return "bench_st_" + std::to_string(s.next(trigger_files)) + "_" + std::to_string(s.next(kTriggers));
  }
  std::string modifier(Sequence& s) const {
    return "bench_mod_" + std::to_string(s.next(modifier_files)) + "_" + std::to_string(s.next(kModifiers));
  }
  std::string event(Sequence& s) const {
    return "bench_ev_" + std::to_string(s.next(event_files)) + "." + std::to_string(s.next(kEvents) + 1);
  }
};

// Scope keys no rule describes, for effects and for triggers.
constexpr std::string_view kEffectScopes[] = {"capital_scope",         "every_country",   "random_owned_province",
                                              "every_owned_province",  "owner",           "overlord",
                                              "every_subject_country", "random_neighbor_country", "emperor"};
constexpr std::string_view kTriggerScopes[] = {"any_owned_province", "any_neighbor_country", "capital_scope",
                                               "owner", "any_subject_country", "all_owned_province"};
// Effects and triggers the rules leave out, written with a value.
constexpr std::string_view kOtherEffects[] = {"add_prestige = 5", "add_stability = 1", "change_religion = catholic",
                                              "set_country_flag = bench_flag", "add_base_tax = 1",
                                              "add_core = ROOT"};
constexpr std::string_view kOtherTriggers[] = {"is_capital = yes", "development = 10", "religion = catholic",
                                               "has_country_flag = bench_flag", "num_of_cities = 5"};

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

void trigger_block(std::string& out, const Names& names, Sequence& s, int depth, int nesting);

// One trigger statement.
void trigger_statement(std::string& out, const Names& names, Sequence& s, int depth, int nesting) {
  indent(out, depth);
  switch (s.next(nesting > 0 ? 6 : 4)) {
    case 0: out += names.trigger(s) + " = yes\n"; break;
    case 1: out += "has_province_modifier = " + names.modifier(s) + "\n"; break;
    case 2: out += "has_country_modifier = " + names.modifier(s) + "\n"; break;
    case 3: out += std::string(kOtherTriggers[s.next(std::size(kOtherTriggers))]) + "\n"; break;
    case 4:
      out += std::string(kTriggerScopes[s.next(std::size(kTriggerScopes))]) + " = {\n";
      trigger_block(out, names, s, depth + 1, nesting - 1);
      indent(out, depth);
      out += "}\n";
      break;
    default:
      if (s.next(2) == 0) {
        out += "NOT = {\n";
        trigger_statement(out, names, s, depth + 1, nesting - 1);
      } else {
        out += "OR = {\n";
        trigger_block(out, names, s, depth + 1, nesting - 1);
      }
      indent(out, depth);
      out += "}\n";
      break;
  }
}

void trigger_block(std::string& out, const Names& names, Sequence& s, int depth, int nesting) {
  const std::size_t count = 2 + s.next(2);
  for (std::size_t i = 0; i < count; ++i) trigger_statement(out, names, s, depth, nesting);
}

void effect_block(std::string& out, const Names& names, Sequence& s, int depth, int nesting);

// One effect statement; `nesting` more scope levels may open below it.
void effect_statement(std::string& out, const Names& names, Sequence& s, int depth, int nesting) {
  indent(out, depth);
  switch (s.next(nesting > 0 ? 11 : 8)) {
    case 0:
    case 1: out += names.effect(s) + " = yes\n"; break;
    case 2:
      out += names.effect(s) + " = { who = ROOT amount = " + std::to_string(1 + s.next(50)) +
             " modifier = " + names.modifier(s) + " }\n";
      break;
    case 3:
      out += "add_province_modifier = { name = " + names.modifier(s) +
             " duration = " + std::to_string(30 * (1 + s.next(24))) + " }\n";
      break;
    case 4:
      out += "add_country_modifier = { name = " + names.modifier(s) +
             " duration = " + std::to_string(30 * (1 + s.next(24))) + " }\n";
      break;
    case 5:
      out += "country_event = { id = " + names.event(s) + " days = " + std::to_string(1 + s.next(30)) + " }\n";
      break;
    case 6: out += "add_treasury = " + std::to_string(10 + s.next(90)) + "\n"; break;
    case 7: out += std::string(kOtherEffects[s.next(std::size(kOtherEffects))]) + "\n"; break;
    case 8:
      out += "if = {\n";
      indent(out, depth + 1);
      out += "limit = {\n";
      trigger_block(out, names, s, depth + 2, 1);
      indent(out, depth + 1);
      out += "}\n";
      effect_block(out, names, s, depth + 1, nesting - 1);
      indent(out, depth);
      out += "}\n";
      break;
    default: {
      out += std::string(kEffectScopes[s.next(std::size(kEffectScopes))]) + " = {\n";
      if (s.next(3) == 0) {
        indent(out, depth + 1);
        out += "limit = {\n";
        trigger_block(out, names, s, depth + 2, 1);
        indent(out, depth + 1);
        out += "}\n";
      }
      effect_block(out, names, s, depth + 1, nesting - 1);
      indent(out, depth);
      out += "}\n";
      break;
    }
  }
}

void effect_block(std::string& out, const Names& names, Sequence& s, int depth, int nesting) {
  const std::size_t count = 2 + s.next(3);
  for (std::size_t i = 0; i < count; ++i) effect_statement(out, names, s, depth, nesting);
}

// An effect block opened by a scope: most statements of a mod's events stand there.
void scoped_effects(std::string& out, const Names& names, Sequence& s, int depth) {
  indent(out, depth);
  out += std::string(kEffectScopes[s.next(std::size(kEffectScopes))]) + " = {\n";
  effect_block(out, names, s, depth + 1, 2);
  indent(out, depth);
  out += "}\n";
}

void event(std::string& out, const Names& names, Sequence& s, const std::string& id) {
  out += "country_event = {\n\tid = " + id + "\n\ttitle = " + id + ".t\n\tdesc = " + id +
         ".d\n\tpicture = BATTLE_eventPicture\n\tis_triggered_only = yes\n\n\ttrigger = {\n";
  trigger_block(out, names, s, 2, 2);
  out += "\t}\n\n\timmediate = {\n";
  scoped_effects(out, names, s, 2);
  effect_statement(out, names, s, 2, 1);
  out += "\t}\n";
  for (const char* option : {"a", "b"}) {
    out += "\n\toption = {\n\t\tname = " + id + "." + option + "\n";
    scoped_effects(out, names, s, 2);
    effect_block(out, names, s, 2, 1);
    out += "\t}\n";
  }
  out += "}\n\n";
}

void write(const std::filesystem::path& path, const std::string& text, GeneratedMod& mod) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ++mod.files;
  mod.bytes += text.size();
}

}  // namespace generated_detail

// Writes the mod below `root` (which is emptied first).
inline GeneratedMod write_generated_mod(const std::filesystem::path& root, std::size_t files, std::size_t big_bytes) {
  namespace d = generated_detail;
  namespace fs = std::filesystem;
  fs::remove_all(root);
  GeneratedMod mod;
  mod.root = root;
  d::Names names;
  names.effect_files = std::max<std::size_t>(1, files / 20);
  names.trigger_files = std::max<std::size_t>(1, files / 20);
  names.modifier_files = std::max<std::size_t>(1, files / 40);
  const std::size_t on_action_files = std::max<std::size_t>(1, files / 40);
  const std::size_t taken = names.effect_files + names.trigger_files + names.modifier_files + on_action_files;
  names.event_files = files > taken ? files - taken : 1;
  d::Sequence s{0x5eed};
  fs::create_directories(root);
  std::ofstream(root / "descriptor.mod", std::ios::binary) << "name = \"Generated partial-rules mod\"\n";
  for (std::size_t f = 0; f < names.effect_files; ++f) {
    std::string text;
    for (std::size_t j = 0; j < d::Names::kEffects; ++j) {
      text += "bench_se_" + std::to_string(f) + "_" + std::to_string(j) + " = {\n";
      d::scoped_effects(text, names, s, 1);
      d::effect_block(text, names, s, 1, 1);
      text += "}\n\n";
    }
    d::write(root / "common" / "scripted_effects" / ("bench_effects_" + std::to_string(f) + ".txt"), text, mod);
  }
  for (std::size_t f = 0; f < names.trigger_files; ++f) {
    std::string text;
    for (std::size_t j = 0; j < d::Names::kTriggers; ++j) {
      text += "bench_st_" + std::to_string(f) + "_" + std::to_string(j) + " = {\n";
      d::trigger_block(text, names, s, 1, 2);
      text += "}\n\n";
    }
    d::write(root / "common" / "scripted_triggers" / ("bench_triggers_" + std::to_string(f) + ".txt"), text, mod);
  }
  for (std::size_t f = 0; f < names.modifier_files; ++f) {
    std::string text;
    for (std::size_t j = 0; j < d::Names::kModifiers; ++j) {
      text += "bench_mod_" + std::to_string(f) + "_" + std::to_string(j) + " = {\n\tlocal_tax_modifier = 0." +
              std::to_string(1 + s.next(9)) + "\n\tglobal_unrest = -1\n}\n\n";
    }
    d::write(root / "common" / "event_modifiers" / ("bench_modifiers_" + std::to_string(f) + ".txt"), text, mod);
  }
  for (std::size_t f = 0; f < on_action_files; ++f) {
    std::string text;
    for (const char* on : {"on_startup", "on_monthly_pulse", "on_yearly_pulse", "on_war_won"}) {
      text += std::string(on) + " = {\n\tevents = {\n\t\t" + names.event(s) + "\n\t\t" + names.event(s) +
              "\n\t}\n\teffect = {\n";
      d::scoped_effects(text, names, s, 2);
      d::effect_block(text, names, s, 2, 1);
      text += "\t}\n}\n\n";
    }
    d::write(root / "common" / "on_actions" / ("bench_on_actions_" + std::to_string(f) + ".txt"), text, mod);
  }
  for (std::size_t f = 0; f < names.event_files; ++f) {
    const std::string space = "bench_ev_" + std::to_string(f);
    std::string text = "namespace = " + space + "\n\n";
    for (std::size_t e = 1; e <= d::Names::kEvents; ++e) d::event(text, names, s, space + "." + std::to_string(e));
    d::write(root / "events" / (space + ".txt"), text, mod);
  }
  std::string big = "namespace = bench_big\n\n";
  for (std::size_t e = 1; big.size() < big_bytes; ++e) d::event(big, names, s, "bench_big." + std::to_string(e));
  mod.big_file = root / "events" / "big_events.txt";
  d::write(mod.big_file, big, mod);
  return mod;
}

}  // namespace qelvok::bench
