#include "caldata/PhotoLuminate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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
constexpr std::size_t kTrailerSize = 4;
constexpr std::size_t kChunkCells = 4096;

// What follows the header in each version: the info block (none in
// version 1), then the cell records.
struct SLayout {
  std::size_t nInfoSize;
  std::size_t nCellSize;
};
constexpr SLayout kLayoutV1 = {0, 24};
constexpr SLayout kLayoutV2 = {16, 36};
constexpr SLayout kLayoutV3 = {64, 48};
SLayout LayoutOf(std::uint32_t version) {
  return version == 1 ? kLayoutV1 : version == 2 ? kLayoutV2 : kLayoutV3;
}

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

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool TileSizeAllowed(std::int32_t cols, std::int32_t rows) {
  return cols > 0 && rows > 0 && cols <= kMaxTileSide && rows <= kMaxTileSide &&
         static_cast<std::int64_t>(cols) * rows <= kMaxTileCells;
}

// A value that must be a plain measure: -0 too is refused, so that every
// stored one reads back as the same bits.
bool Plain(float f) { return std::isfinite(f) && !std::signbit(f); }

// A part whose flag is clear is stored as +0 whatever the object holds;
// on reading it must be exactly that.
float Part(bool set, float v) { return set ? v : 0.0f; }
bool ZeroBits(float f) { return std::bit_cast<std::uint32_t>(f) == 0; }

bool HasLed(const SPhotoLuminateCell& c) {
  return (c.flags & (kCellHasXYZ | kCellHasCoordinate)) != 0;
}

// The source as Save writes it: an LED the processor gave no source was
// found by the detection, and a cell without an LED has none.
ECellSource SavedSource(const SPhotoLuminateCell& c) {
  if (!HasLed(c)) return ECellSource::None;
  return c.source == ECellSource::None ? ECellSource::Detected : c.source;
}

void EncodeInfo(const SPhotoLuminateInfo& info, std::uint32_t nRecovered, std::uint8_t* p) {
  std::memset(p, 0, kLayoutV3.nInfoSize);
  p[0] = static_cast<std::uint8_t>(info.units);
  p[1] = static_cast<std::uint8_t>(info.compensated);
  p[2] = static_cast<std::uint8_t>(info.colourPass);
  p[3] = static_cast<std::uint8_t>(info.assembly);
  PutFloat(p + 4, info.fPitchPixels);
  PutU32(p + 8, info.dwChecks);
  PutFloat(p + 12, info.fLatticeRms);
  PutFloat(p + 16, info.fLatticeMax);
  p[20] = static_cast<std::uint8_t>(info.rowOrder);
  // Stored as mode + 1, so that 0 means none.
  p[21] = static_cast<std::uint8_t>(info.nSuggestedMode + 1);
  PutU32(p + 24, nRecovered);
}

// Bits beyond the known ones, or findings without the checks having run,
// were never written.
bool ChecksKnown(std::uint32_t checks) {
  return (checks & ~kCheckBits) == 0 && (checks == 0 || (checks & kChecksRan) != 0);
}

// False for codes outside the enumerations, an impossible float or
// non-zero reserved bytes. A version 2 block keeps the defaults of the
// fields it lacks.
bool DecodeInfo(const std::uint8_t* p, std::uint32_t version, SPhotoLuminateInfo* info) {
  if (p[0] > 2 || p[1] > 2 || p[2] > 2 || !Plain(GetFloat(p + 4))) return false;
  info->units = static_cast<EPositionUnits>(p[0]);
  info->compensated = static_cast<ETriState>(p[1]);
  info->colourPass = static_cast<ETriState>(p[2]);
  info->fPitchPixels = GetFloat(p + 4);
  if (version == 2) return p[3] == 0 && AllZero(p + 8, 8);
  if (p[3] > 3 || !ChecksKnown(GetU32(p + 8)) || !Plain(GetFloat(p + 12)) ||
      !Plain(GetFloat(p + 16)) || p[20] > 3 || p[21] > 3 || !AllZero(p + 22, 2) ||
      !AllZero(p + 28, kLayoutV3.nInfoSize - 28)) {
    return false;
  }
  info->assembly = static_cast<EAssembly>(p[3]);
  info->dwChecks = GetU32(p + 8);
  info->fLatticeRms = GetFloat(p + 12);
  info->fLatticeMax = GetFloat(p + 16);
  info->rowOrder = static_cast<EPhotoRowOrder>(p[20]);
  info->nSuggestedMode = static_cast<std::int32_t>(p[21]) - 1;
  info->nRecovered = GetU32(p + 24);
  return true;
}

// Always the current version. Parts whose flag is clear are written as
// zeros, and a cell without an LED with residual 0.
void EncodeCell(const SPhotoLuminateCell& c, std::uint8_t* p) {
  const bool xyz = (c.flags & kCellHasXYZ) != 0, pos = (c.flags & kCellHasCoordinate) != 0;
  const bool lattice = (c.flags & kCellHasLattice) != 0, led = HasLed(c);
  PutFloat(p, Part(xyz, c.X));
  PutFloat(p + 4, Part(xyz, c.Y));
  PutFloat(p + 8, Part(xyz, c.Z));
  PutFloat(p + 12, Part(pos, c.x));
  PutFloat(p + 16, Part(pos, c.y));
  p[20] = c.flags;
  p[21] = static_cast<std::uint8_t>(SavedSource(c));
  p[22] = p[23] = 0;
  PutU32(p + 24, static_cast<std::uint32_t>(c.nClipped));
  PutFloat(p + 28, Part(pos, c.px));
  PutFloat(p + 32, Part(pos, c.py));
  PutFloat(p + 36, Part(lattice, c.fLatticeX));
  PutFloat(p + 40, Part(lattice, c.fLatticeY));
  PutFloat(p + 44, Part(lattice && led, c.fResidual));
}

// What EncodeCell could have written: zeros in every part whose flag is
// clear, the source set exactly for an LED, residual 0 without one, a
// plain lattice answer.
bool CellConsistent(const SPhotoLuminateCell& c) {
  const bool xyz = (c.flags & kCellHasXYZ) != 0, pos = (c.flags & kCellHasCoordinate) != 0;
  const bool lattice = (c.flags & kCellHasLattice) != 0, led = HasLed(c);
  if ((c.source == ECellSource::None) == led || c.nClipped < -1) return false;
  if (!led && !ZeroBits(c.fResidual)) return false;
  if ((c.flags & kCellCutByEdge) != 0 && !xyz) return false;
  if (!xyz && !(ZeroBits(c.X) && ZeroBits(c.Y) && ZeroBits(c.Z))) return false;
  if (!pos && !(ZeroBits(c.x) && ZeroBits(c.y) && ZeroBits(c.px) && ZeroBits(c.py))) return false;
  if (!lattice) return ZeroBits(c.fLatticeX) && ZeroBits(c.fLatticeY) && ZeroBits(c.fResidual);
  return std::isfinite(c.fLatticeX) && std::isfinite(c.fLatticeY) && Plain(c.fResidual);
}

// False for unknown flags or codes, non-zero reserved bytes or a cell
// Save could not have written. Cells of versions 1 and 2 keep the
// defaults of the fields they lack; their LEDs were detected ones.
bool DecodeCell(const std::uint8_t* p, std::uint32_t version, SPhotoLuminateCell* c) {
  const std::uint8_t known =
      kCellHasXYZ | kCellHasCoordinate | (version >= 3 ? kCellHasLattice | kCellCutByEdge : 0);
  if ((p[20] & ~known) != 0 || p[21] > (version >= 3 ? 2 : 0) || p[22] != 0 || p[23] != 0) {
    return false;
  }
  c->X = GetFloat(p);
  c->Y = GetFloat(p + 4);
  c->Z = GetFloat(p + 8);
  c->x = GetFloat(p + 12);
  c->y = GetFloat(p + 16);
  c->flags = p[20];
  c->source = version >= 3 ? static_cast<ECellSource>(p[21])
              : HasLed(*c) ? ECellSource::Detected
                           : ECellSource::None;
  if (version >= 2) {
    c->nClipped = static_cast<std::int32_t>(GetU32(p + 24));
    c->px = GetFloat(p + 28);
    c->py = GetFloat(p + 32);
  }
  if (version >= 3) {
    c->fLatticeX = GetFloat(p + 36);
    c->fLatticeY = GetFloat(p + 40);
    c->fResidual = GetFloat(p + 44);
  }
  return CellConsistent(*c);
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
  if (!platform::IsWellFormedUtf16(path)) return false;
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
  const SLayout layout = LayoutOf(version);
  if (static_cast<std::uint64_t>(st.st_size) !=
      kHeaderSize + layout.nInfoSize + cells * layout.nCellSize + kTrailerSize) {
    return false;
  }

  CCrc32 crc;
  crc.Add(h.bytes, kHeaderSize);
  SPhotoLuminateInfo info;
  if (version >= 2) {
    std::uint8_t block[kLayoutV3.nInfoSize];
    if (!ReadAll(fd.get(), block, layout.nInfoSize) || !DecodeInfo(block, version, &info)) {
      return false;
    }
    crc.Add(block, layout.nInfoSize);
  }
  std::vector<SPhotoLuminateCell> decoded;
  std::uint32_t nRecovered = 0;
  try {
    if (pCells != nullptr) decoded.resize(cells);
    std::vector<std::uint8_t> chunk(kChunkCells * layout.nCellSize);
    for (std::size_t done = 0; done < cells;) {
      const std::size_t n = std::min(kChunkCells, cells - done);
      if (!ReadAll(fd.get(), chunk.data(), n * layout.nCellSize)) return false;
      crc.Add(chunk.data(), n * layout.nCellSize);
      for (std::size_t i = 0; i < n; ++i) {
        SPhotoLuminateCell c;
        if (!DecodeCell(chunk.data() + i * layout.nCellSize, version, &c)) return false;
        nRecovered += c.source == ECellSource::Recovered ? 1 : 0;
        if (pCells != nullptr) decoded[done + i] = c;
      }
      done += n;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (nRecovered != info.nRecovered) return false;
  std::uint8_t trailer[kTrailerSize];
  if (!ReadAll(fd.get(), trailer, kTrailerSize) || GetU32(trailer) != crc.Value()) return false;

  *pHeader = h;
  if (pInfo != nullptr) *pInfo = info;
  if (pCells != nullptr) pCells->swap(decoded);
  return true;
}

// Temporaries are named ".bri-<pid>-<unique>.tmp" in the target's own
// folder, so that the final rename never crosses file systems. The writer
// holds an exclusive flock on its temporary until the rename: a file of
// that naming whose lock can be taken belongs to no live process (a writer
// that was killed) and is removed by the next save in the folder.
constexpr char kTempPrefix[] = ".bri-";
constexpr char kTempSuffix[] = ".tmp";

std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

std::string FolderPrefixOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

bool IsOurTemporary(const char* name) {
  const std::size_t n = std::strlen(name), pre = sizeof kTempPrefix - 1,
                    suf = sizeof kTempSuffix - 1;
  if (n <= pre + suf || std::strncmp(name, kTempPrefix, pre) != 0 ||
      std::strcmp(name + n - suf, kTempSuffix) != 0) {
    return false;
  }
  std::size_t i = pre;
  while (i < n && name[i] >= '0' && name[i] <= '9') ++i;
  return i > pre && name[i] == '-';
}

// Removes the temporaries of killed writers from the target's folder. A
// temporary whose lock is held is some live writer's and stays.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    if (!IsOurTemporary(e->d_name)) continue;
    CFd fd(openat(dirFd, e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) unlinkat(dirFd, e->d_name, 0);
  }
  closedir(dir);
}

// The temporary being written: unnamed (O_TMPFILE) where the file system
// allows it, so that a killed writer leaves nothing behind, and linked
// under a unique name only once complete; otherwise a unique name from
// mkstemp. Locked from the start until the writer is done.
class CTemporary {
 public:
  ~CTemporary() {
    if (!m_name.empty()) unlink(m_name.c_str());
    if (m_fd >= 0) close(m_fd);
  }
  bool Create(const std::string& target) {
    const std::string folder = FolderOf(target);
    m_fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0) return flock(m_fd, LOCK_EX) == 0;
    std::string name =
        FolderPrefixOf(target) + kTempPrefix + std::to_string(getpid()) + "-XXXXXX" + kTempSuffix;
    m_fd = mkostemps(name.data(), sizeof kTempSuffix - 1, O_CLOEXEC);
    if (m_fd < 0) return false;
    m_name = name;
    // mkstemp makes the file private; a result file is as readable as
    // any file the user creates.
    const mode_t mask = umask(0);
    umask(mask);
    return flock(m_fd, LOCK_EX) == 0 && fchmod(m_fd, 0666 & ~mask) == 0;
  }
  int get() const { return m_fd; }
  // Flushes the content to disk and puts it in place of target.
  bool Commit(const std::string& target) {
    if (fsync(m_fd) != 0 || !Name(target)) return false;
    if (rename(m_name.c_str(), target.c_str()) != 0) return false;
    m_name.clear();
    return true;
  }

 private:
  // An unnamed temporary gets its unique name only now, complete.
  bool Name(const std::string& target) {
    if (!m_name.empty()) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::uint64_t r = 0;
      if (getentropy(&r, sizeof r) != 0) return false;
      std::string name = FolderPrefixOf(target) + kTempPrefix + std::to_string(getpid()) + "-" +
                         std::to_string(r) + kTempSuffix;
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        m_name = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int m_fd = -1;
  std::string m_name;  // the temporary's name once it has one
};

// Whether target may be replaced: nothing there yet, or a regular file (a
// link to one counts). A pipe or a device node would be replaced by the
// rename, not written.
bool ReplaceableTarget(const std::string& target) {
  struct stat st {};
  return stat(target.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

// Flushes the folder entry of a renamed file; failure only weakens
// durability, never the atomicity, so it is not reported.
void SyncFolderOf(const std::string& target) {
  int fd = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void CPhotoLuminate::SetSource(std::int32_t col, std::int32_t row, ECellSource source) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c != nullptr && source <= ECellSource::Recovered) c->source = source;
}

void CPhotoLuminate::SetLattice(std::int32_t col, std::int32_t row, float x, float y,
                                float residual) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c == nullptr || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(residual) ||
      residual < 0) {
    return;
  }
  c->fLatticeX = x;
  c->fLatticeY = y;
  // Adding +0 turns a residual of -0 into +0, the one zero a file holds.
  c->fResidual = residual + 0.0f;
  c->flags |= kCellHasLattice;
}

void CPhotoLuminate::SetCutByEdge(std::int32_t col, std::int32_t row) {
  SPhotoLuminateCell* c = CellAt(col, row);
  if (c != nullptr && (c->flags & kCellHasXYZ) != 0) c->flags |= kCellCutByEdge;
}

namespace {

// A code outside its enumeration as that enumeration's Unknown (0).
template <class E>
E KnownCode(E e, E last) {
  return e <= last ? e : E{};
}

float PlainOrZero(float f) { return Plain(f) ? f : 0.0f; }

}  // namespace

void CPhotoLuminate::SetInfo(const SPhotoLuminateInfo& info) {
  m_info = info;
  m_info.units = KnownCode(info.units, EPositionUnits::GridUnits);
  m_info.compensated = KnownCode(info.compensated, ETriState::Yes);
  m_info.colourPass = KnownCode(info.colourPass, ETriState::Yes);
  m_info.assembly = KnownCode(info.assembly, EAssembly::Lattice);
  m_info.rowOrder = KnownCode(info.rowOrder, EPhotoRowOrder::TopDown);
  m_info.fPitchPixels = PlainOrZero(info.fPitchPixels);
  m_info.fLatticeRms = PlainOrZero(info.fLatticeRms);
  m_info.fLatticeMax = PlainOrZero(info.fLatticeMax);
  m_info.dwChecks = (info.dwChecks & kChecksRan) != 0 ? info.dwChecks & kCheckBits : 0;
  if (info.nSuggestedMode < -1 || info.nSuggestedMode > 2) m_info.nSuggestedMode = -1;
}

bool CPhotoLuminate::Save(const std::u16string& path) {
  // A path that does not convert exactly would name another file.
  if (!platform::IsWellFormedUtf16(path)) return false;
  const std::string target = platform::Utf16ToUtf8(path);
  if (m_cells.empty() || target.empty() || !ReplaceableTarget(target)) return false;

  std::uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  PutU32(header + kVersionOffset, kPhotoLuminateVersion);
  PutU32(header + kTimeOffset, static_cast<std::uint32_t>(m_nPhotoTime));
  PutU32(header + kTimeOffset + 4, static_cast<std::uint32_t>(m_nPhotoTime >> 32));
  for (int i = 0; i < kValueCount; ++i) {
    PutU32(header + kValuesOffset + 4 * i, static_cast<std::uint32_t>(m_nValues[i]));
  }

  RemoveStaleTemporaries(target);
  CTemporary fd;
  if (!fd.Create(target)) return false;
  bool ok = true;
  try {
    CCrc32 crc;
    crc.Add(header, kHeaderSize);
    ok = WriteAll(fd.get(), header, kHeaderSize);
    std::uint32_t nRecovered = 0;
    for (const SPhotoLuminateCell& c : m_cells) {
      nRecovered += SavedSource(c) == ECellSource::Recovered ? 1 : 0;
    }
    std::uint8_t info[kLayoutV3.nInfoSize];
    EncodeInfo(m_info, nRecovered, info);
    crc.Add(info, sizeof info);
    ok = ok && WriteAll(fd.get(), info, sizeof info);
    const std::size_t cellSize = kLayoutV3.nCellSize;
    std::vector<std::uint8_t> chunk(kChunkCells * cellSize);
    for (std::size_t done = 0; ok && done < m_cells.size();) {
      const std::size_t n = std::min(kChunkCells, m_cells.size() - done);
      for (std::size_t i = 0; i < n; ++i) {
        EncodeCell(m_cells[done + i], chunk.data() + i * cellSize);
      }
      crc.Add(chunk.data(), n * cellSize);
      ok = WriteAll(fd.get(), chunk.data(), n * cellSize);
      done += n;
    }
    std::uint8_t trailer[kTrailerSize];
    PutU32(trailer, crc.Value());
    ok = ok && WriteAll(fd.get(), trailer, kTrailerSize);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The temporary's destructor removes a named one that did not make it.
  if (!ok || !fd.Commit(target)) return false;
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
