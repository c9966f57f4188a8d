/*
 * Turns small literal collections into index input and turns the resulting index back into text
 * that tests can compare. Collections built here are merged into a TypeIndex by the test; the dump
 * then renders its maps through shared sorting and joining helpers, so equal contents give equal
 * text. The invariant check works from the instance lists outwards: it recomputes what the name
 * and file maps should hold, then walks those maps back to the instances. Positions are the link
 * between them, being indices into the instance list of one type key.
 */
#pragma once
// Test helpers for the type index: a canonical text dump of every field (independent of hash-map
// iteration order, but keeping the order of instance lists), a check of the record's invariants,
// and short builders of collections.
#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "index/type_index.hpp"

namespace qelvok::index::testing {

using type_index::FoundInstance;
using type_index::TypeCollection;
using type_index::TypeIndex;

// The second field stays at its default. The first pair of numbers is derived, the second is
// passed through: with the default arguments the four numbers are 2, 1, 1, 0.
inline FoundInstance found(std::string name, std::uint32_t line = 1, std::uint16_t column = 0,
                           std::optional<std::string> primary = std::nullopt) {
  return FoundInstance{std::move(name), {}, std::move(primary), line + 1, 1, line, column};
}

inline TypeCollection collection(std::initializer_list<std::pair<std::string, std::vector<std::string>>> keys) {
  TypeCollection out;
  for (const auto& [key, names] : keys) {
    // Creates the entry even when names is empty, so a test can pass a type key with no instances.
    // A key given twice appends to the same list.
    auto& list = out[key];
    std::uint32_t line = 1;
    for (const std::string& n : names) list.push_back(found(n, line++));
  }
  return out;
}

// Sorts the rendered lines, not the items, so the items need no ordering of their own. Duplicate
// lines are kept, which lets a doubled entry show up in a comparison.
template <class Range, class F>
std::vector<std::string> sorted_lines(const Range& range, F&& fn) {
  std::vector<std::string> lines;
  for (const auto& item : range) lines.push_back(fn(item));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The separator follows each line, the last one included: "a" and "b" with ";" give "a;b;", and an
// empty list gives an empty text.
inline std::string join(const std::vector<std::string>& lines, const char* sep = "\n") {
  std::string out;
  for (const std::string& l : lines) out.append(l).append(sep);
  return out;
}

// Sorts as numbers before turning them into text, so 2 comes before 10 and the result reads
// "2,10,".
template <class Positions>
std::string sorted_positions(const Positions& positions) {
  std::vector<std::uint64_t> copy(positions.begin(), positions.end());
  std::sort(copy.begin(), copy.end());
  std::string out;
  for (auto p : copy) out += std::to_string(p) + ",";
  return out;
}

inline std::string dump_counted(const type_index::CountedSet& set) {
  return join(sorted_lines(set.counts, [](const auto& e) { return e.first.str() + "=" + std::to_string(e.second); }), ";");
}

// Every field except `tracked` (shared between copies) and the pending batch.
inline std::string dump(const TypeIndex& index) {
  std::ostringstream out;
  out << "instances:\n"
      << join(sorted_lines(index.instances, [](const auto& e) {
           std::string s = e.first + ":";
           // The list is walked in stored order because name_index and file_index refer to its
           // elements by position; sorting here would hide a change that makes those positions
           // wrong.
           for (const auto& i : e.second)
             s += " " + i.file.str() + "|" + i.name + "|" + std::to_string(i.line) + "." +
                  std::to_string(i.column) + "|" + i.primary_loc_key.value_or("-");
           return s;
         }));
  out << "name_counts: " << dump_counted(index.name_counts) << "\n";
  out << "name_index:\n"
      << join(sorted_lines(index.name_index, [](const auto& e) {
           // Each name slot reads as count/counted@positions, for example "foo=2/1@0,3,".
           return e.first + ": " + join(sorted_lines(e.second, [](const auto& s) {
                    return s.first.str() + "=" + std::to_string(s.second.count) + "/" +
                           std::to_string(s.second.counted) + "@" + sorted_positions(s.second.positions);
                  }), " ");
         }));
  out << "uncounted: " << join(sorted_lines(index.uncounted_files, [](const auto& f) { return f.str(); }), ",") << "\n";
  out << "file_index:\n"
      << join(sorted_lines(index.file_index, [](const auto& e) {
           return e.first.str() + ": " + join(sorted_lines(e.second, [](const auto& k) {
                    return k.first + "@" + sorted_positions(k.second);
                  }), " ");
         }));
  out << "links:\n"
      << join(sorted_lines(index.link_records, [](const auto& e) {
           return e.first + ": " + join(sorted_lines(e.second, [](const auto& n) {
                    std::string s = n.first + "[";
                    // Records under one name are written in stored order, so two indexes holding
                    // the same links in a different order give different dumps.
                    for (const auto& r : n.second) s += r.name + ">" + r.target_type + "/" + r.target_name + "@" + r.file.str() + " ";
                    return s + "]";
                  }), " ");
         }));
  out << "prefixes:\n"
      << join(sorted_lines(index.prefix_records, [](const auto& e) {
           std::string s = e.first + ":";
           for (const auto& r : e.second) s += " " + r.prefix + ">" + r.replacement + "@" + r.file.str();
           return s;
         }));
  out << "record_files: " << join(sorted_lines(index.record_files, [](const auto& e) { return e.first.str(); }), ",") << "\n";
  for (const auto* map : {&index.dynamic_values, &index.value_set_values}) {
    out << "values: "
        << join(sorted_lines(map->values, [](const auto& e) { return e.first.str() + "{" + dump_counted(e.second) + "}"; }), " ")
        << " by_file: "
        << join(sorted_lines(map->by_file, [](const auto& e) {
             std::string s = e.first + "[";
             for (const auto& [k, v] : e.second) s += k.str() + "=" + v.str() + " ";
             return s + "]";
           }), " ")
        << "\n";
  }
  for (const auto* reg : {&index.scripted_loc_names, &index.scripted_gui_names}) {
    out << "names: " << dump_counted(reg->names) << " by_file: "
        << join(sorted_lines(reg->by_file, [](const auto& e) {
             std::string s = e.first.str() + "[";
             for (const auto& n : e.second) s += n.str() + " ";
             return s + "]";
           }), " ")
        << " extra: " << join(sorted_lines(reg->extra, [](const auto& n) { return n.str(); }), ",") << "\n";
  }
  out << "ready: " << index.ready << "\n";
  return out.str();
}

// The invariants every merge and removal keeps; empty text when they hold.
inline std::string check_invariants(const TypeIndex& index) {
  std::ostringstream err;
  // Built up from the instances during the first loop and compared with the index's own counts at
  // the end.
  type_index::CountedSet expected_counts;
  for (const auto& [key, list] : index.instances) {
    auto names_it = index.name_index.find(key);
    // Reported once per key. The loop below then skips the name slot test for this key, since the
    // iterator must not be dereferenced.
    if (names_it == index.name_index.end()) err << "no name_index entry for " << key << "\n";
    for (std::size_t p = 0; p < list.size(); ++p) {
      const auto& inst = list[p];
      auto f = index.file_index.find(inst.file.view());
      // True only if the position is listed exactly once, so a duplicate position is reported just
      // like a missing one.
      bool in_file = false;
      if (f != index.file_index.end())
        if (auto k = f->second.find(key); k != f->second.end())
          in_file = std::count(k->second.begin(), k->second.end(), p) == 1;
      if (!in_file) err << "position " << p << " of " << key << " missing in file_index\n";
      // Name slots are keyed by the lower-cased name, so Foo and foo of one type share a slot.
      const std::string lower = ascii_lower(inst.name);
      if (names_it != index.name_index.end()) {
        auto s = names_it->second.find(lower);
        if (s == names_it->second.end() ||
            std::count(s->second.positions.begin(), s->second.positions.end(), p) != 1)
          err << "position " << p << " of " << key << " missing in name slot\n";
      }
      // Keys with a dot, such as "event.sub", do not count. A name listed under both "event" and
      // "event.sub" is therefore expected once.
      if (key.find('.') == std::string::npos) expected_counts.add(SharedText(lower));
    }
  }
  for (const auto& [file, keys] : index.file_index)
    for (const auto& [key, positions] : keys)
      for (auto p : positions) {
        // The opposite direction: a position left behind by a removal is found here. The key and
        // the range are tested before the element is read, and the file must match because another
        // file's instance may have moved into that position.
        auto it = index.instances.find(key);
        if (it == index.instances.end() || p >= it->second.size() || it->second[p].file != file)
          err << "file_index " << file.view() << " " << key << " " << p << " dangling\n";
      }
  for (const auto& [key, slots] : index.name_index)
    for (const auto& [name, slot] : slots) {
      // count repeats the number of positions, so the two must change together.
      if (slot.count != slot.positions.size()) err << "slot " << key << "/" << name.view() << " count mismatch\n";
      if (slot.counted > slot.count) err << "slot " << key << "/" << name.view() << " counted > count\n";
    }
  // Compared as sorted text, which makes the result independent of hash order and puts both sides
  // into the message.
  if (dump_counted(expected_counts) != dump_counted(index.name_counts))
    err << "name_counts " << dump_counted(index.name_counts) << " expected " << dump_counted(expected_counts) << "\n";
  return err.str();
}

// The tracked (type, name) pairs as texts, in the index's order.
inline std::vector<std::pair<std::string, std::string>> snapshot_texts(type_index::TypeIndex& index) {
  // Needs a mutable index because taking the snapshot also empties the tracked names: a second
  // call with no change in between returns nothing.
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, n] : index.tracked_names_snapshot()) out.emplace_back(k, n.str());
  return out;
}

}  // namespace qelvok::index::testing
