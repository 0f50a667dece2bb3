// The calibration-data library: one result ("bri") file per photographed
// tile, holding the photo's last-write time, what the recorded numbers mean
// (SPhotoLuminateInfo) and per LED cell its CIE X, Y, Z and position, how
// the LED was found and where the fitted lattice puts it. The file layout
// is documented in docs/bri-format.md.
//
// Save writes version 3. Load and ReadHeader also read versions 1 and 2,
// which lack later fields: those load as unknown, none or 0 (version 1
// has no info at all, nClipped -1 and px, py 0), and a cell with X, Y, Z
// or a position loads as detected. Version() tells them apart.
//
// Load accepts only what Save writes, so that Load then Save gives the
// same bytes for every version 3 file Load accepts.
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
inline constexpr std::uint8_t kCellHasLattice = 4;
// With kCellHasXYZ: the area the LED was measured over was cut by the
// image's edge, so its values lack the light beyond it.
inline constexpr std::uint8_t kCellCutByEdge = 8;

// The format version Save writes, and the oldest one still read.
inline constexpr std::uint32_t kPhotoLuminateVersion = 3;
inline constexpr std::uint32_t kPhotoLuminateOldestVersion = 1;

// How an LED got into its cell.
enum class ECellSource : std::uint8_t {
  None = 0,       // the cell holds no LED
  Detected = 1,   // found by the spot detection
  Recovered = 2,  // found by the search at the cell's lattice point
};

// One LED cell; a part whose flag is not set holds zeros, and a cell
// without an LED (neither X, Y, Z nor a position) has source None.
struct SPhotoLuminateCell {
  float X = 0, Y = 0, Z = 0;  // CIE 1931 tristimulus values
  float x = 0, y = 0;         // position as the processor reports it (see units)
  std::uint8_t flags = 0;     // kCellHasXYZ | kCellHasCoordinate | kCellHasLattice | kCellCutByEdge
  ECellSource source = ECellSource::None;
  // Samples at the clipping level inside the LED's measured area; -1 unknown.
  std::int32_t nClipped = -1;
  // The LED's position in image pixels whatever the units of x, y; valid
  // with kCellHasCoordinate from version 2 on.
  float px = 0, py = 0;
  // With kCellHasLattice: where the fitted lattice puts the cell's LED, in
  // image pixels (for dark cells too), and the distance of the LED from
  // it in pitches (0 for a cell without an LED).
  float fLatticeX = 0, fLatticeY = 0;
  float fResidual = 0;
};

// What the reported positions are measured in: the processor reports image
// pixels, or grid units (columns, rows) once it rectified the positions.
enum class EPositionUnits : std::uint8_t { Unknown = 0, ImagePixels = 1, GridUnits = 2 };
enum class ETriState : std::uint8_t { Unknown = 0, No = 1, Yes = 2 };

// How the grid's cells were filled.
enum class EAssembly : std::uint8_t {
  Unknown = 0,
  Chains = 1,         // the row and column chains
  MatrixMapping = 2,  // the fallback: a second detection and the matrix mapping
  Lattice = 3,        // rebuilt from the lattice after the grid checks failed
};

// Which stored row of a FITS photo was taken as the image's top row.
enum class EPhotoRowOrder : std::uint8_t {
  Unknown = 0,          // not a FITS photo, or not known
  BottomUpDefault = 1,  // no ROWORDER keyword: bottom-up by the FITS default
  BottomUp = 2,         // ROWORDER = 'BOTTOM-UP'
  TopDown = 3,          // ROWORDER = 'TOP-DOWN'
};

// SPhotoLuminateInfo::dwChecks. kChecksRan: the grid checks ran. The other
// bits say what they found wrong with the grid the grid steps made (a file
// is only written for a grid that passed in the end, so they mean that the
// lattice rebuilt it); they are set only with kChecksRan.
inline constexpr std::uint32_t kChecksRan = 1;
inline constexpr std::uint32_t kCheckFit = 2;       // no lattice could be fitted to that grid
inline constexpr std::uint32_t kCheckResidual = 4;  // an LED lay over half a pitch off its point
inline constexpr std::uint32_t kCheckOutside = 8;   // spots on lattice points outside that grid
inline constexpr std::uint32_t kCheckMode = 16;     // the spots showed another mode's pattern
inline constexpr std::uint32_t kCheckBits =
    kChecksRan | kCheckFit | kCheckResidual | kCheckOutside | kCheckMode;

// How the numbers of one run are to be read.
struct SPhotoLuminateInfo {
  EPositionUnits units = EPositionUnits::Unknown;
  // Y (and X, Z) multiplied by the perspective compensation of large grids.
  ETriState compensated = ETriState::Unknown;
  // The colour pass ran: X and Z are measured, not 0 placeholders.
  ETriState colourPass = ETriState::Unknown;
  // Median distance between neighbouring spots in image pixels; 0 unknown.
  float fPitchPixels = 0;
  EAssembly assembly = EAssembly::Unknown;
  std::uint32_t dwChecks = 0;  // kChecksRan and the kCheck* bits
  // Root mean square and largest distance of an LED from its lattice
  // point, in pitches; 0 without a lattice.
  float fLatticeRms = 0, fLatticeMax = 0;
  EPhotoRowOrder rowOrder = EPhotoRowOrder::Unknown;
  // The mode (0-2) the spots' pattern showed when it was not the run's;
  // -1 none.
  std::int32_t nSuggestedMode = -1;
  // The cells whose source is Recovered: Save counts them, whatever was
  // set here, and Load checks the stored count against them.
  std::uint32_t nRecovered = 0;

  bool operator==(const SPhotoLuminateInfo&) const = default;
};

struct SPhotoLuminateHeader {
  // The raw header bytes as stored; bytes 20-27 hold the photo's
  // last-write time (low 32 bits, then high 32 bits).
  std::uint8_t bytes[64] = {};
  std::uint64_t LastModifyTime() const;
  // One of Init's nine values (EPhotoLuminateValue).
  std::int32_t Value(int index) const;
  // The file's format version (1 to 3).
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
  // The cell setters ignore a cell outside the tile (or any cell before
  // Init).
  void SetCIE1931_3T(std::int32_t col, std::int32_t row, float X, float Y, float Z);
  void SetCoordinate(std::int32_t col, std::int32_t row, float x, float y);
  void SetClipped(std::int32_t col, std::int32_t row, std::int32_t nClipped);
  void SetPixelPosition(std::int32_t col, std::int32_t row, float px, float py);
  // A cell with X, Y, Z or a position but no source is saved as Detected;
  // one with neither is saved as None, with residual 0.
  void SetSource(std::int32_t col, std::int32_t row, ECellSource source);
  // The lattice's answer for the cell. An answer that is no plain number
  // (x or y not finite, residual negative or not finite) is not stored,
  // so a saved file always reads back.
  void SetLattice(std::int32_t col, std::int32_t row, float x, float y, float residual);
  // Marks an LED's measured area as cut by the image's edge; ignored for a
  // cell without X, Y, Z.
  void SetCutByEdge(std::int32_t col, std::int32_t row);
  // Values that no file could hold are stored as unknown: a pitch, rms or
  // largest residual that is negative or not finite as 0, a code outside
  // its list as Unknown (a suggested mode as -1); check bits outside
  // kCheckBits are dropped, and all of them without kChecksRan. So a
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
