// The calibration-data library: one result ("bri") file per photographed
// tile, holding the photo's last-write time and per LED cell its CIE X, Y, Z
// and position. The file layout is documented in docs/bri-format.md.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SPhotoLuminateHeader {
  // The raw header bytes as stored; bytes 20-27 hold the photo's
  // last-write time (low 32 bits, then high 32 bits).
  std::uint8_t bytes[64] = {};
  std::uint64_t LastModifyTime() const;
};

class CPhotoLuminate {
 public:
  // Non-zero when path is a complete, intact result file; then its header
  // is copied into *pHeader.
  static std::int32_t ReadHeader(const std::u16string& path, SPhotoLuminateHeader* pHeader);

  // Non-zero when ready for a tile of nTileCols x nTileRows cells.
  std::int32_t Init(std::int32_t nSeq1, std::int32_t nSeq2, std::int32_t nAreaX,
                    std::int32_t nAreaY, std::int32_t nTileCols, std::int32_t nTileRows,
                    std::int32_t nPairA, std::int32_t nPairB, std::int32_t nColor);
  void SetLastModifyTime(std::uint32_t low, std::uint32_t high);
  void SetCIE1931_3T(std::int32_t col, std::int32_t row, float X, float Y, float Z);
  void SetCoordinate(std::int32_t col, std::int32_t row, float x, float y);
  // Writes the whole file atomically (temporary file, flush, rename).
  bool Save(const std::u16string& path);

 private:
  struct SCell {
    float X = 0, Y = 0, Z = 0, x = 0, y = 0;
    std::uint8_t flags = 0;  // 1: X, Y, Z set; 2: position set
  };
  std::int32_t m_nValues[9] = {};
  std::uint64_t m_nPhotoTime = 0;
  std::vector<SCell> m_cells;
};
