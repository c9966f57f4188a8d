// Variable names of the workspace and the base game.
#include "index/variables.hpp"

#include "index/known_files.hpp"

#include <random>

#include <boost/container_hash/hash.hpp>

namespace qelvok::index::type_index {

namespace {
std::uint64_t fresh_seed() {
  // The random device is asked once per thread; later seeds come from that thread's generator, so
  // no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

// Callers on one thread share this buffer, and the next normalisation into it overwrites the key.
// Use the key before calling another function that takes it.
std::string& scratch() {
  thread_local std::string buffer;
  return buffer;
}
}  // namespace

RandomTextHash::RandomTextHash() : seed(fresh_seed()) {}

std::size_t RandomTextHash::operator()(std::string_view text) const noexcept {
  // Starting from the seed gives the same text different hashes under different seeds, so hash
  // values must not be stored or compared across maps.
  std::size_t h = static_cast<std::size_t>(seed);
  boost::hash_combine(h, boost::hash<std::string_view>()(text));
  return h;
}

void normalize_variable_name(std::string_view name, std::string& out) {
  std::string_view s = trim_white_space(name);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (const std::size_t at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  if (const std::size_t dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(dot + 1);
  if (const std::size_t cut = s.find_first_of("^?"); cut != std::string_view::npos) s = s.substr(0, cut);
  s = trim_white_space(s);
  // The view still points into the name given, so that name must not lie in the output buffer.
  out.clear();
  out.reserve(s.size());
  for (char c : s) out.push_back(ascii_lower(c));
}

void add_variable(VariableSet& set, std::string_view name) {
  // A string of its own, not the shared scratch, because a new key is moved into the table.
  std::string key;
  normalize_variable_name(name, key);
  if (key.empty()) return;
  if (auto* entry = set.workspace_variables.find_mut(key))
    ++entry->second;
  else
    set.workspace_variables.emplace(std::move(key), 1);
}

void remove_variable(VariableSet& set, std::string_view name) {
  std::string& key = scratch();
  normalize_variable_name(name, key);
  auto* entry = set.workspace_variables.find_mut(key);
  if (entry == nullptr) return;
  // Erasing at zero lets mere presence mean "known", which has_variable and variable_count rely
  // on. Removing an unknown name does nothing.
  if (--entry->second == 0) set.workspace_variables.erase(key);
}

void replace_base_variables(VariableSet& set, const std::vector<std::string>& names) {
  set.base_variables.clear();
  std::string key;
  for (const std::string& name : names) {
    normalize_variable_name(name, key);
    if (!key.empty()) set.base_variables.insert(key);
  }
}

bool has_variable(const VariableSet& set, std::string_view name) {
  std::string& key = scratch();
  normalize_variable_name(name, key);
  if (!set.workspace_variables.empty() && set.workspace_variables.contains(key)) return true;
  return set.base_variables.contains(key);
}

std::size_t variable_count(const VariableSet& set) {
  std::size_t count = set.workspace_variables.size();
  // Names in both tables count once: workspace {a, b} with base {b, c} gives 2 + 1 = 3.
  for (const std::string& name : set.base_variables)
    if (!set.workspace_variables.contains(name)) ++count;
  return count;
}

}  // namespace qelvok::index::type_index
