#include "camera/qsi/FitsTiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kNoEnd = "a compressed image's header has no END card";
constexpr const char* kBadTable = "a compressed image's table keywords are missing or unreadable";
constexpr const char* kHeapPlace =
    "a compressed image's heap starts inside its table or past its data";
constexpr const char* kPastEnd =
    "a compressed image's table or heap reaches past the end of the file";
constexpr const char* kRows = "a compressed image's table has not one row per tile";
constexpr const char* kTileSize = "a compressed image's tile is larger than the image";
constexpr const char* kOutsideHeap = "a compressed tile lies outside the heap";
constexpr const char* kLongUncompressed = "an uncompressed tile holds more pixels than a tile";

// CFITSIO refuses a compressed image of more axes.
constexpr std::int64_t kMaxCompressedAxes = 6;
// A tile may be larger than its image (writers do not clip ZTILEn), but
// CFITSIO allocates a whole tile for it: up to this many pixels.
constexpr std::int64_t kAnyTilePixels = std::int64_t{1} << 24;
// Products of sizes stop here, far above anything a file can hold.
constexpr std::int64_t kSaturated = std::int64_t{1} << 62;
constexpr int kMaxFields = 999;

std::int64_t SaturatedProduct(std::int64_t a, std::int64_t b) {
  std::int64_t p = 0;
  return __builtin_mul_overflow(a, b, &p) || p > kSaturated ? kSaturated : p;
}

// A column of the table's rows.
struct SColumn {
  std::int64_t nStart = 0;  // byte offset in the row
  std::int64_t nWidth = 0;
  char cArray = 0;          // 'P' or 'Q' for a variable-length array, else 0
  int nElementBits = 0;     // of the array's elements
  bool bUncompressed = false;
};

// Bits of one element of a type code (X counts bits); 0 for no type.
int ElementBits(char type) {
  switch (type) {
    case 'L': case 'B': case 'A': return 8;
    case 'X': return 1;
    case 'I': return 16;
    case 'J': case 'E': return 32;
    case 'K': case 'D': case 'C': return 64;
    case 'M': return 128;
    default: return 0;
  }
}

// A column format rT as CFITSIO reads it, in any letter case: an optional
// repeat count and a type code; P and Q (8- and 16-byte descriptors) take
// the element type after them and whatever follows, such as "(max)".
bool ParseFormat(std::string form, SColumn* pColumn) {
  for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t type = 0;
  while (type < form.size() && std::isdigit(static_cast<unsigned char>(form[type]))) ++type;
  if (type > 9 || type >= form.size()) return false;
  const std::int64_t repeat = type > 0 ? std::stoll(form.substr(0, type)) : 1;
  if (form[type] == 'P' || form[type] == 'Q') {
    pColumn->cArray = form[type];
    pColumn->nWidth = form[type] == 'P' ? 8 : 16;
    pColumn->nElementBits = type + 1 < form.size() ? ElementBits(form[type + 1]) : 0;
    return pColumn->nElementBits > 0;
  }
  const int bits = ElementBits(form[type]);
  pColumn->nWidth = bits == 1 ? (repeat + 7) / 8 : repeat * bits / 8;
  return bits > 0;
}

// The table's layout; byte positions count from the start of the data.
struct STable {
  std::int64_t nRowBytes = 0;
  std::int64_t nRows = 0;
  std::int64_t nHeapStart = 0;
  std::int64_t nHeapEnd = 0;
  std::vector<SColumn> arrays;  // the variable-length array columns, in row order
};

const char* ReadColumns(const SFitsHeader& keys, std::int64_t nFields, STable* pTable) {
  std::int64_t pos = 0;
  for (std::int64_t n = 1; n <= nFields; ++n) {
    SColumn column;
    if (!ParseFormat(keys.Text("TFORM" + std::to_string(n)), &column)) return kBadTable;
    column.nStart = pos;
    pos += column.nWidth;
    if (column.cArray == 0) continue;
    std::string upper = keys.Text("TTYPE" + std::to_string(n));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    column.bUncompressed = upper == "UNCOMPRESSED_DATA";
    pTable->arrays.push_back(column);
  }
  return pos > pTable->nRowBytes ? kBadTable : nullptr;
}

const char* ReadTable(const SFitsHeader& keys, STable* pTable) {
  const auto naxis1 = keys.Integer("NAXIS1"), naxis2 = keys.Integer("NAXIS2");
  const auto pcount = keys.Integer("PCOUNT"), fields = keys.Integer("TFIELDS");
  if (!naxis1 || !naxis2 || !pcount || !fields || *naxis1 < 0 || *naxis2 < 0 || *pcount < 0 ||
      *fields < 0 || *fields > kMaxFields)
    return kBadTable;
  std::int64_t tableBytes = 0;
  if (__builtin_mul_overflow(*naxis1, *naxis2, &tableBytes) ||
      __builtin_add_overflow(tableBytes, *pcount, &pTable->nHeapEnd))
    return kPastEnd;
  const auto theap = keys.Integer("THEAP", tableBytes);
  if (!theap) return kBadTable;
  if (*theap < tableBytes || *theap > pTable->nHeapEnd) return kHeapPlace;
  pTable->nRowBytes = *naxis1;
  pTable->nRows = *naxis2;
  pTable->nHeapStart = *theap;
  return ReadColumns(keys, *fields, pTable);
}

struct STiles {
  bool bPixels = true;  // every axis has pixels
  std::int64_t nTiles = 1;
  std::int64_t nTilePixels = 1;
  std::int64_t nImagePixels = 1;
};

// The tiles ZNAXISn and ZTILEn make, as CFITSIO counts them; the first
// tile axis defaults to the image's width, the others to 1.
const char* ReadTiles(const SFitsHeader& keys, STiles* pTiles) {
  const auto axes = keys.Integer("ZNAXIS");
  if (!axes) return kBadTable;
  // CFITSIO refuses the image itself.
  if (*axes < 1 || *axes > kMaxCompressedAxes) pTiles->bPixels = false;
  for (std::int64_t n = 1; pTiles->bPixels && n <= *axes; ++n) {
    const auto length = keys.Integer("ZNAXIS" + std::to_string(n));
    if (!length) return kBadTable;
    const auto tile = keys.Integer("ZTILE" + std::to_string(n), n == 1 ? *length : 1);
    if (!tile || *tile < 1) return kBadTable;
    if (*length < 1) pTiles->bPixels = false;
    pTiles->nTiles = SaturatedProduct(pTiles->nTiles, (*length - 1) / *tile + 1);
    pTiles->nTilePixels = SaturatedProduct(pTiles->nTilePixels, *tile);
    pTiles->nImagePixels = SaturatedProduct(pTiles->nImagePixels, *length);
  }
  return nullptr;
}

std::uint64_t BigEndian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// One row's descriptor d of column: its array within the heap, an
// uncompressed tile no longer than a tile.
const char* DescriptorFault(const SColumn& column, const unsigned char* d, const STable& table,
                            std::int64_t nTilePixels) {
  const int half = static_cast<int>(column.nWidth / 2);
  const std::uint64_t length = BigEndian(d, half), offset = BigEndian(d + half, half);
  // Q descriptors are signed.
  if (length > static_cast<std::uint64_t>(INT64_MAX) ||
      offset > static_cast<std::uint64_t>(INT64_MAX))
    return kOutsideHeap;
  const unsigned __int128 bytes =
      (static_cast<unsigned __int128>(length) * column.nElementBits + 7) / 8;
  if (offset + bytes > static_cast<unsigned __int128>(table.nHeapEnd - table.nHeapStart))
    return kOutsideHeap;
  if (column.bUncompressed && length > static_cast<std::uint64_t>(nTilePixels))
    return kLongUncompressed;
  return nullptr;
}

// Reads only the descriptors, row after row, skipping everything else.
const char* DescriptorsFault(const std::string& path, std::int64_t nDataStart,
                             const STable& table, std::int64_t nTilePixels) {
  if (table.arrays.empty()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  in.seekg(nDataStart);
  for (std::int64_t row = 0; row < table.nRows; ++row) {
    std::int64_t pos = 0;
    for (const SColumn& column : table.arrays) {
      unsigned char d[16];
      in.ignore(column.nStart - pos);
      if (!in.read(reinterpret_cast<char*>(d), column.nWidth)) return kPastEnd;
      pos = column.nStart + column.nWidth;
      if (const char* fault = DescriptorFault(column, d, table, nTilePixels)) return fault;
    }
    in.ignore(table.nRowBytes - pos);
  }
  return nullptr;
}

}  // namespace

const char* TileTableFault(const std::string& path, const SFitsHeader& header) {
  if (!header.bEnded) return kNoEnd;
  const SFitsHeader& keys = header;
  STiles tiles;
  STable table;
  if (const char* fault = ReadTiles(keys, &tiles)) return fault;
  // An image without pixels has no tile to read.
  if (!tiles.bPixels) return nullptr;
  if (const char* fault = ReadTable(keys, &table)) return fault;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || static_cast<std::uintmax_t>(header.nDataStart) > size ||
      static_cast<std::uintmax_t>(table.nHeapEnd) > size - header.nDataStart)
    return kPastEnd;
  if (tiles.nTiles != table.nRows) return kRows;
  if (tiles.nTilePixels > std::max(tiles.nImagePixels, kAnyTilePixels)) return kTileSize;
  return DescriptorsFault(path, header.nDataStart, table, tiles.nTilePixels);
}
