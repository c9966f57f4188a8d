#pragma once
// Temporary directory trees for the file manager's tests: files from (relative path → bytes),
// plus directories, symbolic links, FIFOs and permission changes. Removed on destruction.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qelvok::file_manager::testing {

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("qelvok-fm-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    root_ = std::filesystem::canonical(root_);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    // Give back permissions taken away so that the tree can be removed.
    for (const auto& locked : locked_) ::chmod(locked.c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Writes a file with its parent directories.
  std::filesystem::path file(std::string_view rel, std::string_view bytes = "a = b\n") const {
    const auto path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path dir(std::string_view rel) const {
    const auto path = root_ / rel;
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path symlink(const std::filesystem::path& target, std::string_view rel) const {
    const auto path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }
  std::filesystem::path fifo(std::string_view rel) const {
    const auto path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    ::mkfifo(path.c_str(), 0644);
    return path;
  }
  // Takes every permission away from a directory (restored on destruction).
  std::filesystem::path lock(std::string_view rel) {
    const auto path = root_ / rel;
    ::chmod(path.c_str(), 0);
    locked_.push_back(path);
    return path;
  }

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> locked_;
};

// Permission checks do not apply to root, who reads everything.
inline bool running_as_root() { return ::geteuid() == 0; }

// The relative paths of found files, in their order.
template <class F>
std::vector<std::string> rels(const std::vector<F>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel_path);
  return out;
}

}  // namespace qelvok::file_manager::testing
