// Record pointers mapped to values in one open-addressed table, for the
// bookkeeping of tens of thousands of spot records, where a node per entry
// (std::unordered_map) costs more than the work itself. Null is never a key:
// it is not inserted and never found.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class V>
class CPointerMap {
 public:
  explicit CPointerMap(std::size_t nExpected = 0) { Rehash(nExpected); }

  // Adds key with value unless key is there already; true when added.
  bool Insert(const void* key, V value) {
    if (key == nullptr) return false;
    if (2 * (m_nSize + 1) > m_keys.size()) Rehash(m_nSize + 1);
    const std::size_t i = Slot(key);
    if (m_keys[i] == key) return false;
    m_keys[i] = key;
    m_values[i] = value;
    ++m_nSize;
    return true;
  }
  // The value of key, or null when key is not there.
  const V* Find(const void* key) const {
    if (key == nullptr) return nullptr;
    const std::size_t i = Slot(key);
    return m_keys[i] == key ? &m_values[i] : nullptr;
  }
  V* Find(const void* key) { return const_cast<V*>(std::as_const(*this).Find(key)); }
  bool Contains(const void* key) const { return Find(key) != nullptr; }
  std::size_t Size() const { return m_nSize; }

 private:
  // The slot holding key, or the empty slot where it would go.
  std::size_t Slot(const void* key) const {
    const std::size_t mask = m_keys.size() - 1;
    // Records lie at least 16 bytes apart: the lowest bits tell little.
    std::size_t i = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) >> 4) *
                                             0x9E3779B97F4A7C15ull >> m_nShift) & mask;
    while (m_keys[i] != nullptr && m_keys[i] != key) i = (i + 1) & mask;
    return i;
  }
  // At least twice as many slots as n entries.
  void Rehash(std::size_t n) {
    const std::size_t nSlots = std::bit_ceil(std::max<std::size_t>(16, 2 * n));
    std::vector<const void*> keys;
    std::vector<V> values;
    keys.swap(m_keys);
    values.swap(m_values);
    m_keys.assign(nSlots, nullptr);
    m_values.assign(nSlots, V{});
    m_nShift = 64 - std::countr_zero(nSlots);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != nullptr) {
        const std::size_t j = Slot(keys[i]);
        m_keys[j] = keys[i];
        m_values[j] = values[i];
      }
    }
  }

  std::vector<const void*> m_keys;
  std::vector<V> m_values;
  std::size_t m_nSize = 0;
  int m_nShift = 60;
};

// A set of record pointers.
class CPointerSet {
 public:
  explicit CPointerSet(std::size_t nExpected = 0) : m_map(nExpected) {}
  bool Insert(const void* key) { return m_map.Insert(key, 1); }
  bool Contains(const void* key) const { return m_map.Contains(key); }
  std::size_t Size() const { return m_map.Size(); }

 private:
  CPointerMap<std::uint8_t> m_map;
};
