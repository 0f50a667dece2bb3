// The calibration-data library: one result ("bri") file per photographed
// tile, holding the photo's last-write time, what the recorded numbers mean
// (SPhotoLuminateInfo) and per LED cell its CIE X, Y, Z and position. The
// file layout is documented in docs/bri-format.md.
//
// Save writes version 2. Load and ReadHeader also read version 1 files,
// which carry no SPhotoLuminateInfo: they load with every info field
// unknown, nClipped -1 and px, py 0 (Version() tells them apart).
//
// A file is written whole and atomically by Save and read only when it is
// complete and intact: ReadHeader and Load refuse a truncated, extended or
// corrupted file, so such a file is never taken for a finished result.
// Nothing here throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Positions of Init's nine values, as stored in the header.
enum EPhotoLuminateValue {
  kValueSeq1,      // nSeq1 - 1
  kValueSeq2,      // nSeq2 - 1
  kValueAreaX,
  kValueAreaY,
  kValueTileCols,
  kValueTileRows,
  kValuePairA,
  kValuePairB,
  kValueColor,     // PhotoColor, -1 unknown
  kValueCount
};

// A tile larger than this in either direction, or of more cells in all, is
// refused by Init and never read from a file.
inline constexpr std::int32_t kMaxTileSide = 65535;
inline constexpr std::int64_t kMaxTileCells = std::int64_t{1} << 24;

inline constexpr std::uint8_t kCellHasXYZ = 1;
inline constexpr std::uint8_t kCellHasCoordinate = 2;

// The format version Save writes, and the oldest one still read.
inline constexpr std::uint32_t kPhotoLuminateVersion = 2;
inline constexpr std::uint32_t kPhotoLuminateOldestVersion = 1;

// One LED cell; a part whose flag is not set holds zeros.
struct SPhotoLuminateCell {
  float X = 0, Y = 0, Z = 0;  // CIE 1931 tristimulus values
  float x = 0, y = 0;         // position as the processor reports it (see units)
  std::uint8_t flags = 0;     // kCellHasXYZ | kCellHasCoordinate
  // Samples at the clipping level inside the LED's measured area; -1 unknown.
  std::int32_t nClipped = -1;
  // The LED's position in image pixels whatever the units of x, y; valid
  // with kCellHasCoordinate in a version 2 file.
  float px = 0, py = 0;
};

// What the reported positions are measured in: the processor reports image
// pixels, or grid units (columns, rows) once it rectified the positions.
enum class EPositionUnits : std::uint8_t { Unknown = 0, ImagePixels = 1, GridUnits = 2 };
enum class ETriState : std::uint8_t { Unknown = 0, No = 1, Yes = 2 };

// How the numbers of one run are to be read.
struct SPhotoLuminateInfo {
  EPositionUnits units = EPositionUnits::Unknown;
  // Y (and X, Z) multiplied by the perspective compensation of large grids.
  ETriState compensated = ETriState::Unknown;
  // The colour pass ran: X and Z are measured, not 0 placeholders.
  ETriState colourPass = ETriState::Unknown;
  // Median distance between neighbouring spots in image pixels; 0 unknown.
  float fPitchPixels = 0;

  bool operator==(const SPhotoLuminateInfo&) const = default;
};

struct SPhotoLuminateHeader {
  // The raw header bytes as stored; bytes 20-27 hold the photo's
  // last-write time (low 32 bits, then high 32 bits).
  std::uint8_t bytes[64] = {};
  std::uint64_t LastModifyTime() const;
  // One of Init's nine values (EPhotoLuminateValue).
  std::int32_t Value(int index) const;
  // The file's format version (1 or 2).
  std::uint32_t Version() const;
};

class CPhotoLuminate {
 public:
  // Non-zero when path is a complete, intact result file; then its header
  // is copied into *pHeader.
  static std::int32_t ReadHeader(const std::u16string& path, SPhotoLuminateHeader* pHeader);

  // Non-zero when ready for a tile of nTileCols x nTileRows cells; refuses
  // sizes that are not positive or exceed the limits above. All cells start
  // unset.
  std::int32_t Init(std::int32_t nSeq1, std::int32_t nSeq2, std::int32_t nAreaX,
                    std::int32_t nAreaY, std::int32_t nTileCols, std::int32_t nTileRows,
                    std::int32_t nPairA, std::int32_t nPairB, std::int32_t nColor);
  void SetLastModifyTime(std::uint32_t low, std::uint32_t high);
  // Both setters ignore a cell outside the tile (or any cell before Init).
  void SetCIE1931_3T(std::int32_t col, std::int32_t row, float X, float Y, float Z);
  void SetCoordinate(std::int32_t col, std::int32_t row, float x, float y);
  void SetClipped(std::int32_t col, std::int32_t row, std::int32_t nClipped);
  void SetPixelPosition(std::int32_t col, std::int32_t row, float px, float py);
  // A pitch that is negative or not finite is stored as 0 (unknown), so a
  // saved file always reads back.
  void SetInfo(const SPhotoLuminateInfo& info);
  // Writes the whole file atomically: a temporary file beside the target,
  // flushed to disk, then renamed over it. On false the target is as before.
  bool Save(const std::u16string& path);

  // Reads a whole result file into this object; non-zero when it is
  // complete and intact, otherwise the object is left as it was.
  std::int32_t Load(const std::u16string& path);

  // The version of the loaded file; kPhotoLuminateVersion before any Load.
  std::uint32_t Version() const { return m_nVersion; }
  const SPhotoLuminateInfo& Info() const { return m_info; }
  std::int32_t Value(int index) const { return m_nValues[index]; }
  std::uint64_t LastModifyTime() const { return m_nPhotoTime; }
  std::int32_t Cols() const { return m_nValues[kValueTileCols]; }
  std::int32_t Rows() const { return m_nValues[kValueTileRows]; }
  // The cell at (col, row), or null outside the tile.
  const SPhotoLuminateCell* Cell(std::int32_t col, std::int32_t row) const;

 private:
  SPhotoLuminateCell* CellAt(std::int32_t col, std::int32_t row);

  std::int32_t m_nValues[kValueCount] = {};
  std::uint64_t m_nPhotoTime = 0;
  std::uint32_t m_nVersion = kPhotoLuminateVersion;
  SPhotoLuminateInfo m_info;
  std::vector<SPhotoLuminateCell> m_cells;  // element col + row * Cols()
};
