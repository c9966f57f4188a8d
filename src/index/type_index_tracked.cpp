// Tracked names: (type key, name) pairs whose definedness changed, or that the workspace info
// asked to follow, shared by every copy of one index behind one mutex; and the pending batch
// that collects the changes of one file's update so that a name removed and added back in the
// same update leaves no trace.
#include <algorithm>

#include "index/type_index.hpp"

namespace qelvok::index::type_index {

namespace {
bool insert_pair(TextMap<SharedTextSet>& map, std::string_view type_key, SharedText name) {
  auto it = map.find(type_key);
  if (it == map.end()) it = map.emplace(std::string(type_key), SharedTextSet{}).first;
  return it->second.insert(std::move(name)).second;
}

bool holds_pair(const TextMap<SharedTextSet>& map, std::string_view type_key, std::string_view name) {
  auto it = map.find(type_key);
  return it != map.end() && it->second.contains(name);
}
}  // namespace

void TypeIndex::note_definition_change(std::string_view type_key, SharedText name, bool added) {
  if (tracking_paused) return;
  if (pending) {
    // Within one batch the first note of a pair fixes its flag.
    std::pair<std::string, SharedText> key(std::string(type_key), std::move(name));
    pending->changes.try_emplace(std::move(key), !added);
    return;
  }
  std::lock_guard lock(tracked->mutex);
  insert_pair(tracked->names.changed, type_key, std::move(name));
}

void TypeIndex::begin_pending(std::string_view path) {
  pending.emplace();
  pending->file = std::string(path);
}

void TypeIndex::commit_pending() {
  if (!pending) return;
  PendingBatch batch = std::move(*pending);
  pending.reset();
  std::lock_guard lock(tracked->mutex);
  for (auto& [key, defined_before] : batch.changes) {
    const bool defined_now = has_instance_ci(key.first, key.second.view());
    if (defined_now != defined_before) insert_pair(tracked->names.changed, key.first, key.second);
  }
}

bool TypeIndex::track_name(std::string_view type_key, SharedText name) {
  std::lock_guard lock(tracked->mutex);
  return insert_pair(tracked->names.referenced, type_key, std::move(name));
}

bool TypeIndex::has_tracked_names() const {
  std::lock_guard lock(tracked->mutex);
  return !tracked->names.changed.empty() || !tracked->names.referenced.empty();
}

bool TypeIndex::is_tracked_name(std::string_view type_key, std::string_view name) const {
  std::lock_guard lock(tracked->mutex);
  return holds_pair(tracked->names.changed, type_key, name) ||
         holds_pair(tracked->names.referenced, type_key, name);
}

std::vector<std::pair<std::string, SharedText>> TypeIndex::tracked_names_snapshot() {
  std::lock_guard lock(tracked->mutex);
  TextMap<SharedTextSet> changed = std::move(tracked->names.changed);
  TextMap<SharedTextSet> referenced = std::move(tracked->names.referenced);
  tracked->names.changed = {};
  tracked->names.referenced = {};
  std::vector<std::pair<std::string, SharedText>> out;
  for (auto* map : {&changed, &referenced})
    for (auto& [type_key, names] : *map)
      for (const SharedText& name : names) {
        // Names are the lower-cased instance names; one handed in with capitals is folded too.
        if (has_ascii_upper(name.view()))
          out.emplace_back(type_key, SharedText(ascii_lower(name.view())));
        else
          out.emplace_back(type_key, name);
      }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.view() < b.second.view();
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const auto& a, const auto& b) {
                          return a.first == b.first && a.second.view() == b.second.view();
                        }),
            out.end());
  return out;
}

}  // namespace qelvok::index::type_index
