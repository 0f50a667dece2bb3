// Reference-counted interfaces in the IUnknown manner: 16-byte identifiers
// compared bytewise, QueryInterface/AddRef/Release, destruction at zero.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Result.h"

struct GUID {
  std::array<std::uint8_t, 16> bytes;
  friend bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), 16) == 0;
  }
};

// Builds an identifier {d1-d2-d3-d4} in its standard byte layout: the first
// three groups little-endian, the last eight bytes as written.
constexpr GUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3,
                        std::array<std::uint8_t, 8> d4) {
  GUID g{};
  g.bytes[0] = static_cast<std::uint8_t>(d1);
  g.bytes[1] = static_cast<std::uint8_t>(d1 >> 8);
  g.bytes[2] = static_cast<std::uint8_t>(d1 >> 16);
  g.bytes[3] = static_cast<std::uint8_t>(d1 >> 24);
  g.bytes[4] = static_cast<std::uint8_t>(d2);
  g.bytes[5] = static_cast<std::uint8_t>(d2 >> 8);
  g.bytes[6] = static_cast<std::uint8_t>(d3);
  g.bytes[7] = static_cast<std::uint8_t>(d3 >> 8);
  for (int i = 0; i < 8; ++i) g.bytes[8 + i] = d4[i];
  return g;
}

inline constexpr GUID IID_IUnknown =
    MakeGuid(0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** ppv) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
