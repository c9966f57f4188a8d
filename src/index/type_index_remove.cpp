// Retracting files from the type index: one file by swap-removal with in-place position fix-ups,
// or a set of files by filtering every list and rebuilding the positions.
#include <algorithm>
#include <stdexcept>

#include "index/type_index.hpp"

namespace qelvok::index::type_index {

namespace {
bool has_dot(std::string_view key) { return key.find('.') != std::string_view::npos; }

[[noreturn]] void broken_index(std::string_view what) {
  throw std::logic_error("type index invariant broken: " + std::string(what));
}

// Replaces the first occurrence of `from` by `to`.
template <class Vec>
void replace_first(Vec& list, std::uint64_t from, std::uint64_t to) {
  auto it = std::find(list.begin(), list.end(), from);
  if (it != list.end()) *it = to;
}
}  // namespace

void TypeIndex::retract_name(std::string_view type_key, bool subtype_key,
                             const TypeInstance& instance, std::uint64_t position, bool uncounted,
                             bool edit_positions,
                             std::vector<std::pair<std::string, SharedText>>* removed) {
  LowerName lower(instance.name);
  const std::string_view n = lower.view();
  if (!subtype_key) counted_set::decrement(name_counts, n);
  if (name_index.empty()) return;
  auto names_it = name_index.find(type_key);
  if (names_it == name_index.end() || names_it->second.empty()) return;
  auto slot_it = names_it->second.find(n);
  if (slot_it == names_it->second.end()) return;
  NameSlot& slot = slot_it->second;
  if (edit_positions) {
    auto p = std::find(slot.positions.begin(), slot.positions.end(), position);
    if (p != slot.positions.end()) {
      *p = slot.positions.back();
      slot.positions.pop_back();
    }
  }
  const std::uint64_t before = slot.count;
  if (slot.count > 0) --slot.count;
  if (!uncounted && slot.counted > 0) --slot.counted;
  if (before < 2) {
    SharedText name = slot_it->first;
    names_it->second.erase(slot_it);
    if (removed != nullptr)
      removed->emplace_back(std::string(type_key), std::move(name));
    else
      note_definition_change(type_key, std::move(name), false);
  }
}

void TypeIndex::remove_records_of(std::string_view path) {
  auto places_it = record_files.find(path);
  if (places_it == record_files.end()) return;
  FileRecordPlaces places = std::move(places_it->second);
  record_files.erase(places_it);
  for (const auto& [type_key, name] : places.links) {
    auto type_it = link_records.find(type_key);
    if (type_it == link_records.end()) continue;
    auto name_it = type_it->second.find(name);
    if (name_it != type_it->second.end()) {
      std::erase_if(name_it->second, [&](const LinkRecord& r) { return r.file.view() == path; });
      if (name_it->second.empty()) type_it->second.erase(name_it);
    }
    if (type_it->second.empty()) link_records.erase(type_it);
  }
  for (const std::string& base : places.prefix_bases) {
    auto it = prefix_records.find(base);
    if (it == prefix_records.end()) continue;
    std::erase_if(it->second, [&](const PrefixRecord& r) { return r.file.view() == path; });
    if (it->second.empty()) prefix_records.erase(it);
  }
}

void TypeIndex::remove_records_in(const SharedTextSet& paths) {
  auto of_paths = [&](const auto& record) { return paths.contains(record.file.view()); };
  if (!link_records.empty()) {
    for (auto& [type_key, names] : link_records) {
      for (auto& [name, records] : names) std::erase_if(records, of_paths);
      boost::unordered::erase_if(names, [](const auto& entry) { return entry.second.empty(); });
    }
    boost::unordered::erase_if(link_records, [](const auto& entry) { return entry.second.empty(); });
  }
  if (!prefix_records.empty()) {
    for (auto& [base, records] : prefix_records) std::erase_if(records, of_paths);
    boost::unordered::erase_if(prefix_records, [](const auto& entry) { return entry.second.empty(); });
  }
  for (const SharedText& path : paths) record_files.erase(path.view());
}

void TypeIndex::remove_file(std::string_view path) {
  remove_file_values(dynamic_values, path);
  remove_file_values(value_set_values, path);
  remove_file_names(scripted_loc_names, path);
  remove_file_names(scripted_gui_names, path);
  remove_records_of(path);

  // The path leaves `uncounted_files` whether or not it has instances: a file merged uncounted
  // with an empty collection must not stay there, or a later counted merge of the same path
  // would be kept out of `counted` and its removal would leave `counted` too high.
  const bool uncounted = uncounted_files.erase(path) > 0;

  auto file_it = file_index.find(path);
  if (file_it == file_index.end()) return;
  TextMap<std::vector<std::uint64_t>> taken = std::move(file_it->second);
  file_index.erase(file_it);

  for (auto& [type_key, positions] : taken) {
    const bool subtype = has_dot(type_key);
    // Highest first: the instance moved into a freed place never belongs to this file.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    for (const std::uint64_t p : positions) {
      if (instances.empty()) break;
      auto inst_it = instances.find(type_key);
      if (inst_it == instances.end()) break;
      std::vector<TypeInstance>& list = inst_it->second;
      if (p >= list.size()) broken_index("a file position lies outside its instance list");
      retract_name(type_key, subtype, list[p], p, uncounted, true, nullptr);
      const std::uint64_t last = list.size() - 1;
      if (last != p) {
        list[p] = std::move(list[last]);
        const TypeInstance& moved = list[p];
        if (auto f = file_index.find(moved.file.view()); f != file_index.end()) {
          if (auto k = f->second.find(type_key); k != f->second.end()) replace_first(k->second, last, p);
        }
        if (auto names_it = name_index.find(type_key); names_it != name_index.end()) {
          LowerName lower(moved.name);
          if (auto s = names_it->second.find(lower.view()); s != names_it->second.end())
            replace_first(s->second.positions, last, p);
        }
      }
      list.pop_back();
    }
    if (auto inst_it = instances.find(type_key); inst_it != instances.end() && inst_it->second.empty()) {
      instances.erase(inst_it);
      name_index.erase(type_key);
    }
  }
}

void TypeIndex::apply_name_set(const SharedTextSet& paths) {
  if (paths.empty()) return;
  remove_records_in(paths);

  std::vector<std::pair<std::string, SharedText>> removed;
  for (auto& [type_key, list] : instances) {
    const bool subtype = has_dot(type_key);
    std::size_t kept = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (paths.contains(list[j].file.view())) {
        retract_name(type_key, subtype, list[j], j, uncounted_files.contains(list[j].file.view()),
                     false, &removed);
        continue;
      }
      if (kept != j) list[kept] = std::move(list[j]);
      ++kept;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  }
  for (const SharedText& path : paths) uncounted_files.erase(path.view());
  boost::unordered::erase_if(instances, [](const auto& entry) { return entry.second.empty(); });
  boost::unordered::erase_if(name_index, [](const auto& entry) { return entry.second.empty(); });
  for (auto& [type_key, name] : removed) note_definition_change(type_key, std::move(name), false);

  file_index.clear();
  for (const auto& [type_key, list] : instances) {
    auto names_it = name_index.find(type_key);
    if (names_it != name_index.end())
      for (auto& [name, slot] : names_it->second) slot.positions.clear();
    for (std::size_t j = 0; j < list.size(); ++j) {
      const TypeInstance& instance = list[j];
      auto f = file_index.find(instance.file.view());
      if (f == file_index.end()) f = file_index.emplace(instance.file, TextMap<std::vector<std::uint64_t>>{}).first;
      f->second[type_key].push_back(j);
      if (names_it != name_index.end() && !names_it->second.empty()) {
        LowerName lower(instance.name);
        if (auto s = names_it->second.find(lower.view()); s != names_it->second.end())
          s->second.positions.push_back(j);
      }
    }
  }
}

}  // namespace qelvok::index::type_index
