#pragma once
// Containers whose copies share their storage until one of them writes, so that copying a large
// index costs a few thousand pointer copies instead of a deep copy, and a write after the copy
// duplicates only the piece it touches.
//
// - CowBox<T>: one reference-counted value. Copying the box shares the value; `mut()` copies it
//   first when another box still holds it. The count is read with acquire order, so the writes of
//   a box that dropped its reference happen before the writer's.
// - ShardedTable<Table>: a hash map or set (a boost flat table) split into shards by the high bits
//   of the key's hash, each shard in its own CowBox. The shard count doubles as the table grows,
//   keeping shards small, so writing one key copies at most one small shard. Reading looks like
//   the flat table (find / contains / count / at / iteration / size); writing goes through named
//   functions (find_mut, try_emplace, insert, erase, operator[], erase_if, for_each_mut).
// - ChunkedVector<T>: a vector stored in fixed-size shared chunks; writing an element copies its
//   chunk only.
//
// Thread safety: like the standard containers, one writer or many readers per object. Distinct
// objects that share storage may be read and written from different threads: a writer copies any
// storage another object still holds before changing it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace qelvok::index {

template <class T>
class CowBox {
 public:
  CowBox() noexcept = default;
  explicit CowBox(T value) : rep_(new Rep(std::move(value))) {}
  CowBox(const CowBox& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CowBox(CowBox&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  CowBox& operator=(const CowBox& other) noexcept {
    CowBox copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  CowBox& operator=(CowBox&& other) noexcept {
    CowBox moved(std::move(other));
    std::swap(rep_, moved.rep_);
    return *this;
  }
  ~CowBox() { release(); }

  const T& get() const noexcept { return rep_ ? rep_->value : empty_value(); }
  // The value to write, copied first when another box shares it.
  T& mut() {
    if (rep_ == nullptr) {
      rep_ = new Rep(T());
    } else if (rep_->refs.load(std::memory_order_acquire) != 1) {
      Rep* copy = new Rep(rep_->value);
      release();
      rep_ = copy;
    }
    return rep_->value;
  }
  // Whether this box alone holds its value (an empty box holds nothing shared).
  bool unique() const noexcept { return rep_ == nullptr || rep_->refs.load(std::memory_order_acquire) == 1; }
  bool same_storage(const CowBox& other) const noexcept { return rep_ == other.rep_; }

 private:
  struct Rep {
    explicit Rep(T v) : value(std::move(v)) {}
    std::atomic<std::uint32_t> refs{1};
    T value;
  };
  static const T& empty_value() {
    static const T empty{};
    return empty;
  }
  void release() noexcept {
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
    rep_ = nullptr;
  }
  Rep* rep_ = nullptr;
};

namespace cow_detail {
template <class Table, class = void>
struct MappedOf {
  using type = void;
};
template <class Table>
struct MappedOf<Table, std::void_t<typename Table::mapped_type>> {
  using type = typename Table::mapped_type;
};

// The key of a table element: the element of a set, the first of a map's pair.
template <class V>
const auto& key_of(const V& value) {
  if constexpr (requires { value.first; })
    return value.first;
  else
    return value;
}
}  // namespace cow_detail

template <class Table>
class ShardedTable {
 public:
  using key_type = typename Table::key_type;
  using value_type = typename Table::value_type;
  using hasher = typename Table::hasher;
  using mapped_type = typename cow_detail::MappedOf<Table>::type;
  static constexpr bool kIsMap = !std::is_void_v<mapped_type>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Table::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    const_iterator& operator++() {
      ++it_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.shard_ == b.shard_ && (a.past_end() || a.it_ == b.it_);
    }

   private:
    friend class ShardedTable;
    const_iterator(const ShardedTable* owner, std::size_t shard, typename Table::const_iterator it)
        : owner_(owner), shard_(shard), it_(it) {}
    bool past_end() const { return owner_ == nullptr || shard_ == owner_->shards_.size(); }
    // Moves past the ends of shards to the next element (or the end).
    void settle() {
      while (shard_ < owner_->shards_.size() && it_ == owner_->shards_[shard_].get().end()) {
        if (++shard_ < owner_->shards_.size()) it_ = owner_->shards_[shard_].get().begin();
      }
    }
    const ShardedTable* owner_ = nullptr;
    std::size_t shard_ = 0;
    typename Table::const_iterator it_{};
  };
  using iterator = const_iterator;

  ShardedTable() : shards_(1) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  const_iterator begin() const {
    const_iterator it(this, 0, shards_[0].get().begin());
    it.settle();
    return it;
  }
  const_iterator end() const { return const_iterator(this, shards_.size(), {}); }

  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t s = shard_of(key);
    const Table& table = shards_[s].get();
    auto it = table.find(key);
    return it == table.end() ? end() : const_iterator(this, s, it);
  }
  template <class K>
  bool contains(const K& key) const {
    return size_ != 0 && shards_[shard_of(key)].get().contains(key);
  }
  template <class K>
  std::size_t count(const K& key) const {
    return contains(key) ? 1 : 0;
  }
  template <class K>
  const auto& at(const K& key) const
    requires kIsMap
  {
    const Table& table = shards_[shard_of(key)].get();
    auto it = table.find(key);
    if (it == table.end()) throw std::out_of_range("ShardedTable::at: no such key");
    return it->second;
  }

  // ---- writing

  // The element of `key` to change (its shard made private first), or null when absent.
  template <class K>
  value_type* find_mut(const K& key) {
    CowBox<Table>& shard = shards_[shard_of(key)];
    const Table& view = shard.get();
    auto it = view.find(key);
    if (it == view.end()) return nullptr;
    // A shard this table alone holds is written in place: the element found is the one to change.
    if (shard.unique()) return const_cast<value_type*>(&*it);
    return &*shard.mut().find(key);
  }
  template <class K, class... Args>
  std::pair<value_type*, bool> try_emplace(K&& key, Args&&... args)
    requires kIsMap
  {
    grow_if_needed();
    Table& table = shards_[shard_of(key)].mut();
    auto [it, inserted] = table.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    if (inserted) ++size_;
    return {&*it, inserted};
  }
  template <class K, class V>
  std::pair<value_type*, bool> emplace(K&& key, V&& value)
    requires kIsMap
  {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  template <class K>
  std::pair<const value_type*, bool> insert(K&& element)
    requires(!kIsMap)
  {
    if (const std::size_t s = shard_of(element); shards_[s].get().contains(element))
      return {&*shards_[s].get().find(element), false};
    grow_if_needed();
    Table& table = shards_[shard_of(element)].mut();
    auto [it, inserted] = table.insert(key_type(std::forward<K>(element)));
    if (inserted) ++size_;
    return {&*it, inserted};
  }
  template <class K>
  auto& operator[](K&& key)
    requires kIsMap
  {
    return try_emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  std::size_t erase(const K& key) {
    CowBox<Table>& shard = shards_[shard_of(key)];
    const Table& view = shard.get();
    auto it = view.find(key);
    if (it == view.end()) return 0;
    if (shard.unique())
      shard.mut().erase(it);
    else
      shard.mut().erase(key);
    --size_;
    return 1;
  }
  // Erases the elements the predicate holds for; shards without one are not copied.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t erased = 0;
    for (CowBox<Table>& shard : shards_) {
      const Table& view = shard.get();
      if (std::none_of(view.begin(), view.end(), [&](const value_type& v) { return pred(v); })) continue;
      erased += boost::unordered::erase_if(shard.mut(), [&](const value_type& v) { return pred(v); });
    }
    size_ -= erased;
    return erased;
  }
  // Calls f on every element as a changeable reference (every non-empty shard made private).
  template <class F>
  void for_each_mut(F f)
    requires kIsMap
  {
    for (CowBox<Table>& shard : shards_) {
      if (shard.get().empty()) continue;
      for (auto& element : shard.mut()) f(element.first, element.second);
    }
  }
  void clear() {
    shards_.assign(1, CowBox<Table>());
    bits_ = 0;
    size_ = 0;
  }
  void reserve(std::size_t n) {
    while (bits_ < kMaxBits && n > (std::size_t{kPerShard} << bits_)) regrow(bits_ + 1);
  }
  std::size_t shard_count() const noexcept { return shards_.size(); }

 private:
  static constexpr unsigned kPerShard = 64;  // shards double beyond this many elements on average
  static constexpr unsigned kMaxBits = 14;

  template <class K>
  std::size_t shard_of(const K& key) const {
    if (bits_ == 0) return 0;
    const std::uint64_t h = static_cast<std::uint64_t>(hash_(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> (64 - bits_));
  }
  void grow_if_needed() {
    if (bits_ < kMaxBits && size_ >= (std::size_t{kPerShard} << bits_)) regrow(bits_ + 1);
  }
  void regrow(unsigned bits) {
    std::vector<CowBox<Table>> old = std::move(shards_);
    shards_.assign(std::size_t{1} << bits, CowBox<Table>());
    bits_ = bits;
    for (CowBox<Table>& shard : old) {
      const bool own = shard.unique();
      for (const value_type& element : shard.get()) {
        Table& target = shards_[shard_of(cow_detail::key_of(element))].mut();
        if constexpr (kIsMap) {
          if (own)
            target.emplace(element.first, std::move(const_cast<mapped_type&>(element.second)));
          else
            target.emplace(element.first, element.second);
        } else {
          target.insert(element);
        }
      }
    }
  }

  std::vector<CowBox<Table>> shards_;
  std::size_t size_ = 0;
  unsigned bits_ = 0;
  [[no_unique_address]] hasher hash_{};
};

template <class T, std::size_t N = 64>
class ChunkedVector {
 public:
  using value_type = T;
  using Chunk = std::vector<T>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*owner_)[i_]; }
    pointer operator->() const { return &(*owner_)[i_]; }
    reference operator[](difference_type d) const { return (*owner_)[i_ + static_cast<std::size_t>(d)]; }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) { return const_iterator(owner_, i_++); }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) { return const_iterator(owner_, i_--); }
    const_iterator& operator+=(difference_type d) { return i_ += static_cast<std::size_t>(d), *this; }
    const_iterator& operator-=(difference_type d) { return i_ -= static_cast<std::size_t>(d), *this; }
    friend const_iterator operator+(const_iterator it, difference_type d) { return it += d; }
    friend const_iterator operator+(difference_type d, const_iterator it) { return it += d; }
    friend const_iterator operator-(const_iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    friend class ChunkedVector;
    const_iterator(const ChunkedVector* owner, std::size_t i) : owner_(owner), i_(i) {}
    const ChunkedVector* owner_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  ChunkedVector() = default;
  explicit ChunkedVector(std::vector<T> items) {
    for (T& item : items) push_back(std::move(item));
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T& operator[](std::size_t i) const { return chunks_[i / N].get()[i % N]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("ChunkedVector::at: index out of range");
    return (*this)[i];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  // The element to change (its chunk made private first).
  T& mut(std::size_t i) { return chunks_[i / N].mut()[i % N]; }
  void push_back(T value) {
    if (size_ % N == 0) {
      Chunk chunk;
      chunk.reserve(N);
      chunks_.emplace_back(std::move(chunk));
    }
    chunks_.back().mut().push_back(std::move(value));
    ++size_;
  }
  void pop_back() {
    Chunk& last = chunks_.back().mut();
    last.pop_back();
    if (last.empty()) chunks_.pop_back();
    --size_;
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  // The elements as one vector; moved out of chunks this vector alone holds.
  std::vector<T> take() && {
    std::vector<T> out;
    out.reserve(size_);
    for (CowBox<Chunk>& chunk : chunks_) {
      if (chunk.unique()) {
        for (T& item : chunk.mut()) out.push_back(std::move(item));
      } else {
        const Chunk& shared = chunk.get();
        out.insert(out.end(), shared.begin(), shared.end());
      }
    }
    clear();
    return out;
  }

 private:
  std::vector<CowBox<Chunk>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace qelvok::index
