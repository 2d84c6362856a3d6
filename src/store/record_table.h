// RecordTable<T>: a fixed-capacity array of plain records that the index
// parser fills through a raw pointer.
//
// The parse loop writes up to a million records per recording; a growing
// vector would check its capacity on every append, and sizing one up front
// would first clear the whole table. This table is allocated once for the
// most records it may hold, written through WritableData(), and then told how
// many records are valid with SetSize(). Reading looks like a const vector.
// Not internally locked: it belongs to one CIndexFile.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace korvo {

template <typename T>
class RecordTable {
  // Records are created by writing their bytes: no constructor or destructor
  // runs for them.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "RecordTable holds plain records only");

 public:
  RecordTable() = default;
  ~RecordTable() { std::free(data_); }
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  RecordTable(RecordTable&& other) noexcept { Swap(other); }
  RecordTable& operator=(RecordTable&& other) noexcept {
    RecordTable gone(std::move(other));
    Swap(gone);
    return *this;
  }

  // Drops every record and makes room for `capacity` of them; the new
  // records are not initialised. False, with an empty table of no capacity,
  // when the memory is not available.
  bool Allocate(size_t capacity) {
    Release();
    if (capacity == 0) return true;
    if (capacity > static_cast<size_t>(-1) / sizeof(T)) return false;
    void* p = std::malloc(capacity * sizeof(T));
    if (p == nullptr) return false;
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
    return true;
  }
  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  // Where the parser writes; the first size() records are the valid ones.
  T* WritableData() { return data_; }
  // Marks the first `size` records (at most capacity()) as written.
  void SetSize(size_t size) { size_ = size <= capacity_ ? size : capacity_; }

  const T* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void Swap(RecordTable& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace korvo
