#include "caldata/PhotoLuminate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/Platform.h"

namespace {

constexpr std::uint8_t kMagic[16] = {'L', 'E', 'D', 'P', 'H', 'O', 'T', 'O',
                                     '-', 'B', 'R', 'I', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kVersionOffset = 16;
constexpr std::size_t kTimeOffset = 20;
constexpr std::size_t kValuesOffset = 28;
// Version 2 follows the header with the info block.
constexpr std::size_t kInfoSize = 16;
constexpr std::size_t kCellSizeV1 = 24;
constexpr std::size_t kCellSizeV2 = 36;
constexpr std::size_t kTrailerSize = 4;
constexpr std::uint8_t kKnownFlags = kCellHasXYZ | kCellHasCoordinate;
constexpr std::size_t kChunkCells = 4096;

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as zlib computes it.
class CCrc32 {
 public:
  void Add(const std::uint8_t* p, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = MakeTable();
    for (std::size_t i = 0; i < n; ++i) m_crc = table[(m_crc ^ p[i]) & 0xFF] ^ (m_crc >> 8);
  }
  std::uint32_t Value() const { return m_crc ^ 0xFFFFFFFFu; }

 private:
  static std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }
  std::uint32_t m_crc = 0xFFFFFFFFu;
};

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

float GetFloat(const std::uint8_t* p) { return std::bit_cast<float>(GetU32(p)); }
void PutFloat(std::uint8_t* p, float v) { PutU32(p, std::bit_cast<std::uint32_t>(v)); }

bool TileSizeAllowed(std::int32_t cols, std::int32_t rows) {
  return cols > 0 && rows > 0 && cols <= kMaxTileSide && rows <= kMaxTileSide &&
         static_cast<std::int64_t>(cols) * rows <= kMaxTileCells;
}

std::size_t CellSize(std::uint32_t version) { return version == 1 ? kCellSizeV1 : kCellSizeV2; }
std::size_t CellsOffset(std::uint32_t version) {
  return version == 1 ? kHeaderSize : kHeaderSize + kInfoSize;
}

// -0 too is refused, so that every stored pitch reads as a plain number.
bool PitchStorable(float f) { return std::isfinite(f) && !std::signbit(f); }

void EncodeInfo(const SPhotoLuminateInfo& info, std::uint8_t* p) {
  std::memset(p, 0, kInfoSize);
  p[0] = static_cast<std::uint8_t>(info.units);
  p[1] = static_cast<std::uint8_t>(info.compensated);
  p[2] = static_cast<std::uint8_t>(info.colourPass);
  PutFloat(p + 4, info.fPitchPixels);
}

// False for codes outside the enumerations, an impossible pitch or
// non-zero reserved bytes.
bool DecodeInfo(const std::uint8_t* p, SPhotoLuminateInfo* info) {
  if (p[3] != 0) return false;
  for (std::size_t i = 8; i < kInfoSize; ++i) {
    if (p[i] != 0) return false;
  }
  if (p[0] > 2 || p[1] > 2 || p[2] > 2 || !PitchStorable(GetFloat(p + 4))) return false;
  info->units = static_cast<EPositionUnits>(p[0]);
  info->compensated = static_cast<ETriState>(p[1]);
  info->colourPass = static_cast<ETriState>(p[2]);
  info->fPitchPixels = GetFloat(p + 4);
  return true;
}

// Always the current version. The pixel position belongs to the coordinate
// part, so it is written as zeros when that part is not set.
void EncodeCell(const SPhotoLuminateCell& c, std::uint8_t* p) {
  const bool pos = (c.flags & kCellHasCoordinate) != 0;
  PutFloat(p, c.X);
  PutFloat(p + 4, c.Y);
  PutFloat(p + 8, c.Z);
  PutFloat(p + 12, c.x);
  PutFloat(p + 16, c.y);
  p[20] = c.flags;
  p[21] = p[22] = p[23] = 0;
  PutU32(p + 24, static_cast<std::uint32_t>(c.nClipped));
  PutFloat(p + 28, pos ? c.px : 0.0f);
  PutFloat(p + 32, pos ? c.py : 0.0f);
}

// False for unknown flags, non-zero reserved bytes or a clipped count below
// -1. A version 1 cell keeps the defaults of the fields it lacks.
bool DecodeCell(const std::uint8_t* p, std::uint32_t version, SPhotoLuminateCell* c) {
  if ((p[20] & ~kKnownFlags) != 0 || p[21] != 0 || p[22] != 0 || p[23] != 0) return false;
  c->X = GetFloat(p);
  c->Y = GetFloat(p + 4);
  c->Z = GetFloat(p + 8);
  c->x = GetFloat(p + 12);
  c->y = GetFloat(p + 16);
  c->flags = p[20];
  if (version == 1) return true;
  c->nClipped = static_cast<std::int32_t>(GetU32(p + 24));
  c->px = GetFloat(p + 28);
  c->py = GetFloat(p + 32);
  return c->nClipped >= -1;
}

// Closes the descriptor when it goes out of scope.
class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int get() const { return m_fd; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
  }

 private:
  int m_fd;
};

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) { return platform::ReadFully(fd, p, n) == n; }

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads and checks a whole result file. The info and the cells are decoded
// into *pInfo and *pCells when they are given. False unless the file is
// complete and intact.
bool ReadResultFile(const std::u16string& path, SPhotoLuminateHeader* pHeader,
                    SPhotoLuminateInfo* pInfo, std::vector<SPhotoLuminateCell>* pCells) {
  const std::string p = platform::Utf16ToUtf8(path);
  if (p.empty()) return false;
  // Non-blocking, so that a pipe at the path is refused instead of waited on.
  CFd fd(open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  SPhotoLuminateHeader h;
  if (!ReadAll(fd.get(), h.bytes, kHeaderSize)) return false;
  const std::uint32_t version = h.Version();
  if (std::memcmp(h.bytes, kMagic, sizeof kMagic) != 0 || version < kPhotoLuminateOldestVersion ||
      version > kPhotoLuminateVersion) {
    return false;
  }
  const std::int32_t cols = h.Value(kValueTileCols), rows = h.Value(kValueTileRows);
  if (!TileSizeAllowed(cols, rows)) return false;
  const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  const std::size_t cellSize = CellSize(version);
  if (static_cast<std::uint64_t>(st.st_size) !=
      CellsOffset(version) + cells * cellSize + kTrailerSize) {
    return false;
  }

  CCrc32 crc;
  crc.Add(h.bytes, kHeaderSize);
  SPhotoLuminateInfo info;
  if (version >= 2) {
    std::uint8_t block[kInfoSize];
    if (!ReadAll(fd.get(), block, kInfoSize) || !DecodeInfo(block, &info)) return false;
    crc.Add(block, kInfoSize);
  }
  std::vector<SPhotoLuminateCell> decoded;
  try {
    if (pCells != nullptr) decoded.resize(cells);
    std::vector<std::uint8_t> chunk(kChunkCells * cellSize);
    for (std::size_t done = 0; done < cells;) {
      const std::size_t n = std::min(kChunkCells, cells - done);
      if (!ReadAll(fd.get(), chunk.data(), n * cellSize)) return false;
      crc.Add(chunk.data(), n * cellSize);
      for (std::size_t i = 0; i < n; ++i) {
        SPhotoLuminateCell c;
        if (!DecodeCell(chunk.data() + i * cellSize, version, &c)) return false;
        if (pCells != nullptr) decoded[done + i] = c;
      }
      done += n;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint8_t trailer[kTrailerSize];
  if (!ReadAll(fd.get(), trailer, kTrailerSize) || GetU32(trailer) != crc.Value()) return false;

  *pHeader = h;
  if (pInfo != nullptr) *pInfo = info;
  if (pCells != nullptr) pCells->swap(decoded);
  return true;
}

// A name for the temporary file in the target's own folder, so that the
// final rename never crosses file systems.
std::string TempPathBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return dir + ".bri-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// Flushes the folder entry of a renamed file; failure only weakens
// durability, never the atomicity, so it is not reported.
void SyncFolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::uint64_t SPhotoLuminateHeader::LastModifyTime() const {
  return static_cast<std::uint64_t>(GetU32(bytes + kTimeOffset)) |
         (static_cast<std::uint64_t>(GetU32(bytes + kTimeOffset + 4)) << 32);
}

std::int32_t SPhotoLuminateHeader::Value(int index) const {
  return static_cast<std::int32_t>(GetU32(bytes + kValuesOffset + 4 * index));
}

std::uint32_t SPhotoLuminateHeader::Version() const { return GetU32(bytes + kVersionOffset); }

std::int32_t CPhotoLuminate::ReadHeader(const std::u16string& path,
                                        SPhotoLuminateHeader* pHeader) {
  if (pHeader == nullptr) return 0;
  return ReadResultFile(path, pHeader, nullptr, nullptr) ? 1 : 0;
}

std::int32_t CPhotoLuminate::Init(std::int32_t nSeq1, std::int32_t nSeq2, std::int32_t nAreaX,
                                  std::int32_t nAreaY, std::int32_t nTileCols,
                                  std::int32_t nTileRows, std::int32_t nPairA,
                                  std::int32_t nPairB, std::int32_t nColor) {
  if (!TileSizeAllowed(nTileCols, nTileRows)) return 0;
  try {
    m_cells.assign(static_cast<std::size_t>(nTileCols) * static_cast<std::size_t>(nTileRows),
                   SPhotoLuminateCell{});
  } catch (const std::bad_alloc&) {
    m_cells.clear();
    for (std::int32_t& v : m_nValues) v = 0;
    return 0;
  }
  const std::int32_t values[kValueCount] = {nSeq1,     nSeq2,  nAreaX, nAreaY, nTileCols,
                                            nTileRows, nPairA, nPairB, nColor};
  std::memcpy(m_nValues, values, sizeof values);
  m_nVersion = kPhotoLuminateVersion;
  m_info = SPhotoLuminateInfo{};
  return 1;
}

void CPhotoLuminate::SetLastModifyTime(std::uint32_t low, std::uint32_t high) {
  m_nPhotoTime = static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

SPhotoLuminateCell* CPhotoLuminate::CellAt(std::int32_t col, std::int32_t row) {
  if (m_cells.empty() || col < 0 || row < 0 || col >= Cols() || row >= Rows()) return nullptr;
  return &m_cells[static_cast<std::size_t>(col) + static_cast<std::size_t>(row) * Cols()];
}

const SPhotoLuminateCell* CPhotoLuminate::Cell(std::int32_t col, std::int32_t row) const {
  return const_cast<CPhotoLuminate*>(this)->CellAt(col, row);
}

void CPhotoLuminate::SetCIE1931_3T(std::int32_t col, std::int32_t row, float X, float Y,
                                   float Z) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c == nullptr) return;
  c->X = X;
  c->Y = Y;
  c->Z = Z;
  c->flags |= kCellHasXYZ;
}

void CPhotoLuminate::SetCoordinate(std::int32_t col, std::int32_t row, float x, float y) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c == nullptr) return;
  c->x = x;
  c->y = y;
  c->flags |= kCellHasCoordinate;
}

void CPhotoLuminate::SetClipped(std::int32_t col, std::int32_t row, std::int32_t nClipped) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c != nullptr) c->nClipped = nClipped < -1 ? -1 : nClipped;
}

void CPhotoLuminate::SetPixelPosition(std::int32_t col, std::int32_t row, float px, float py) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c == nullptr) return;
  c->px = px;
  c->py = py;
}

void CPhotoLuminate::SetInfo(const SPhotoLuminateInfo& info) {
  m_info = info;
  if (!PitchStorable(m_info.fPitchPixels)) m_info.fPitchPixels = 0;
}

bool CPhotoLuminate::Save(const std::u16string& path) {
  const std::string target = platform::Utf16ToUtf8(path);
  if (m_cells.empty() || target.empty()) return false;

  std::uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  PutU32(header + kVersionOffset, kPhotoLuminateVersion);
  PutU32(header + kTimeOffset, static_cast<std::uint32_t>(m_nPhotoTime));
  PutU32(header + kTimeOffset + 4, static_cast<std::uint32_t>(m_nPhotoTime >> 32));
  for (int i = 0; i < kValueCount; ++i) {
    PutU32(header + kValuesOffset + 4 * i, static_cast<std::uint32_t>(m_nValues[i]));
  }

  const std::string temp = TempPathBeside(target);
  CFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  bool ok = true;
  try {
    CCrc32 crc;
    crc.Add(header, kHeaderSize);
    ok = WriteAll(fd.get(), header, kHeaderSize);
    std::uint8_t info[kInfoSize];
    EncodeInfo(m_info, info);
    crc.Add(info, kInfoSize);
    ok = ok && WriteAll(fd.get(), info, kInfoSize);
    std::vector<std::uint8_t> chunk(kChunkCells * kCellSizeV2);
    for (std::size_t done = 0; ok && done < m_cells.size();) {
      const std::size_t n = std::min(kChunkCells, m_cells.size() - done);
      for (std::size_t i = 0; i < n; ++i) {
        EncodeCell(m_cells[done + i], chunk.data() + i * kCellSizeV2);
      }
      crc.Add(chunk.data(), n * kCellSizeV2);
      ok = WriteAll(fd.get(), chunk.data(), n * kCellSizeV2);
      done += n;
    }
    std::uint8_t trailer[kTrailerSize];
    PutU32(trailer, crc.Value());
    ok = ok && WriteAll(fd.get(), trailer, kTrailerSize);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = ok && fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(target);
  return true;
}

std::int32_t CPhotoLuminate::Load(const std::u16string& path) {
  SPhotoLuminateHeader h;
  SPhotoLuminateInfo info;
  std::vector<SPhotoLuminateCell> cells;
  if (!ReadResultFile(path, &h, &info, &cells)) return 0;
  for (int i = 0; i < kValueCount; ++i) m_nValues[i] = h.Value(i);
  m_nPhotoTime = h.LastModifyTime();
  m_nVersion = h.Version();
  m_info = info;
  m_cells.swap(cells);
  return 1;
}
