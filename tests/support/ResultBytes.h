// Result files of the older versions, made from the bytes of a file Save
// wrote, and the trailer check, for the tests that read what earlier
// releases left on disk.
#pragma once
#include <cstdint>
#include <string>

namespace testsupport {

// CRC-32 of IEEE 802.3, as the result file's trailer holds it.
inline std::uint32_t ResultCrc32(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Replaces the trailer with the check of the changed content, so that only
// the change itself can make the file unreadable.
inline std::string WithFreshCheck(std::string bytes) {
  bytes.resize(bytes.size() - 4);
  const std::uint32_t crc = ResultCrc32(bytes);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
  return bytes;
}

// The version 1 or 2 file of the values a version 3 file holds, as the
// release of that version wrote it: the fields it lacks dropped, the
// lattice flag and the source cleared, bytes it reserved 0.
inline std::string OlderResultVersion(const std::string& v3, int version) {
  constexpr std::size_t kHeader = 64, kInfo = 64, kCell = 48;
  std::string b = v3.substr(0, kHeader);
  b[16] = static_cast<char>(version);
  if (version == 2) b += v3.substr(kHeader, 3) + std::string(1, '\0') + v3.substr(kHeader + 4, 4) +
                         std::string(8, '\0');
  const std::size_t cellSize = version == 1 ? 24 : 36;
  for (std::size_t at = kHeader + kInfo; at + kCell <= v3.size() - 4; at += kCell) {
    std::string cell = v3.substr(at, cellSize);
    cell[20] = static_cast<char>(cell[20] & 3);
    cell[21] = 0;
    b += cell;
  }
  return WithFreshCheck(b + "crc_");
}

}  // namespace testsupport
