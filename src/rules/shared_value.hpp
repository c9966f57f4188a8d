#pragma once
// Compact, immutable members of the rule model, one pointer wide each.
//
// A loaded rule set holds hundreds of thousands of entries whose rarely used members (option
// texts, scope lists, name parts) are almost always absent. These types keep such a member in
// one pointer: absent costs nothing beyond it, and copies share the value by reference count
// instead of copying it (post-processing copies entries freely). Values never change once made;
// assigning replaces the whole value. Reference counts are atomic, so copies may be made and
// dropped on any thread.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qelvok::rules {

// An optional value shared by reference count, with the reading interface of std::optional.
template <class T>
class SharedOptional {
 public:
  using value_type = T;

  SharedOptional() noexcept = default;
  SharedOptional(std::nullopt_t) noexcept {}  // NOLINT: implicit like std::optional
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, SharedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  SharedOptional(U&& value)  // NOLINT: implicit like std::optional
      : node_(new Node(std::forward<U>(value))) {}
  SharedOptional(const std::optional<T>& value)  // NOLINT: implicit on purpose
      : node_(value ? new Node(*value) : nullptr) {}
  SharedOptional(std::optional<T>&& value)  // NOLINT: implicit on purpose
      : node_(value ? new Node(std::move(*value)) : nullptr) {}

  SharedOptional(const SharedOptional& other) noexcept : node_(other.node_) { retain(); }
  SharedOptional(SharedOptional&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedOptional& operator=(SharedOptional other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedOptional() { release(); }

  bool has_value() const noexcept { return node_ != nullptr; }
  explicit operator bool() const noexcept { return node_ != nullptr; }
  const T& operator*() const noexcept { return node_->value; }
  const T* operator->() const noexcept { return &node_->value; }
  const T& value() const {
    if (node_ == nullptr) throw std::bad_optional_access();
    return node_->value;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return node_ != nullptr ? node_->value : static_cast<T>(std::forward<U>(fallback));
  }
  // The value as a std::optional (a copy).
  std::optional<T> to_optional() const {
    return node_ != nullptr ? std::optional<T>(node_->value) : std::nullopt;
  }
  // The value's address, or null when absent.
  const T* get() const noexcept { return node_ != nullptr ? &node_->value : nullptr; }

  void reset() noexcept {
    release();
    node_ = nullptr;
  }
  template <class... Args>
  const T& emplace(Args&&... args) {
    *this = SharedOptional(T(std::forward<Args>(args)...));
    return node_->value;
  }

  friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
    if (a.node_ == b.node_) return true;
    if (a.node_ == nullptr || b.node_ == nullptr) return false;
    return a.node_->value == b.node_->value;
  }
  friend bool operator==(const SharedOptional& a, std::nullopt_t) noexcept { return !a; }
  friend bool operator==(const SharedOptional& a, const std::optional<T>& b) {
    return a ? b && *a == *b : !b;
  }
  // Present and equal to a value (as std::optional compares with a value).
  template <class U>
    requires(!std::is_same_v<U, SharedOptional> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<T>> &&
             requires(const T& t, const U& u) {
               { t == u } -> std::convertible_to<bool>;
             })
  friend bool operator==(const SharedOptional& a, const U& b) {
    return a && *a == b;
  }

 private:
  struct Node {
    template <class... Args>
    explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<std::uint32_t> references{1};
    T value;
  };

  void retain() noexcept {
    if (node_ != nullptr) node_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (node_ != nullptr && node_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete node_;
    }
  }

  Node* node_ = nullptr;
};

// A list shared by reference count, read like a const std::vector; the empty list holds nothing.
template <class T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = const T*;

  SharedList() noexcept = default;
  SharedList(std::vector<T> items) {  // NOLINT: implicit on purpose
    if (!items.empty()) items_ = std::move(items);
  }
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& vector() const noexcept { return items_ ? *items_ : empty_vector(); }
  operator const std::vector<T>&() const noexcept { return vector(); }  // NOLINT: on purpose

  const T* begin() const noexcept { return items_ ? items_->data() : nullptr; }
  const T* end() const noexcept { return items_ ? items_->data() + items_->size() : nullptr; }
  const T* data() const noexcept { return begin(); }
  std::size_t size() const noexcept { return items_ ? items_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t i) const noexcept { return (*items_)[i]; }
  const T& front() const noexcept { return items_->front(); }
  const T& back() const noexcept { return items_->back(); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.vector() == b.vector();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

 private:
  static const std::vector<T>& empty_vector() noexcept {
    static const std::vector<T> empty;
    return empty;
  }
  SharedOptional<std::vector<T>> items_;
};

// A text shared by reference count, read like a const std::string; the empty text holds nothing.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(const char* text) : SharedText(std::string_view(text)) {}  // NOLINT: implicit
  SharedText(std::string_view text) {  // NOLINT: implicit on purpose
    if (!text.empty()) text_ = std::string(text);
  }
  explicit SharedText(std::string text) {
    if (!text.empty()) text_ = std::move(text);
  }

  const std::string& str() const noexcept { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const noexcept { return str(); }  // NOLINT: on purpose
  operator std::string_view() const noexcept { return str(); }    // NOLINT: on purpose

  std::size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return !text_; }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  auto begin() const noexcept { return str().begin(); }
  auto end() const noexcept { return str().end(); }
  char front() const noexcept { return str().front(); }
  char back() const noexcept { return str().back(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string out = a.str();
    out += b;
    return out;
  }
  friend std::string operator+(std::string a, const SharedText& b) { return a += b.str(); }

 private:
  static const std::string& empty_text() noexcept {
    static const std::string empty;
    return empty;
  }
  SharedOptional<std::string> text_;
};

}  // namespace qelvok::rules
