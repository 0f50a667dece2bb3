// The pixel-correction file: a table only from a file whose size matches
// its count, refusals without a table, and a table that reads back the
// same through the writer.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/PixelCorrection.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Relies on the stored count, so the table must already be known to hold that many entries, or the
// copies run past its end. Each entry is five 4-byte fields at offsets 0, 4, 8, 12 and 16, copied
// with memcpy because a byte buffer promises no alignment for them.
std::vector<SPixelCorrection> Entries(const SPixelCorrectionTable& t) {
  const std::uint32_t n = fuzz::GetU32(t.bytes.data() + kPixelCorrectionCountOffset);
  std::vector<SPixelCorrection> entries(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* p = t.bytes.data() + kPixelCorrectionHeaderSize + i * kPixelCorrectionEntrySize;
    std::memcpy(&entries[i].x, p, 4);
    std::memcpy(&entries[i].y, p + 4, 4);
    std::memcpy(&entries[i].fRed, p + 8, 4);
    std::memcpy(&entries[i].fGreen, p + 12, 4);
    std::memcpy(&entries[i].fBlue, p + 16, 4);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratchFile("CameraDetectInfo.CDInfo", data, size);
  static SPixelCorrectionTable sentinel;  // the reader must replace it either way
  SPixelCorrectionTable* pRaw = &sentinel;
  const HRESULT hr = ReadPixelCorrectionFile(path, &pRaw);
  // Ownership is taken only on success. After a failure pRaw may still point at the static
  // sentinel, which must not be deleted.
  std::unique_ptr<SPixelCorrectionTable> table(FAILED(hr) ? nullptr : pRaw);
  if (FAILED(hr)) {
    fuzz::Check(pRaw == nullptr, "a refused file gives no table");
    return 0;
  }
  fuzz::Check(hr == S_OK && table != nullptr, "an existing file read gives a table");
  const std::vector<std::uint8_t>& b = table->bytes;
  fuzz::Check(b.size() >= kPixelCorrectionHeaderSize, "the table holds its header");
  // Held in 64 bits so that the size product below cannot wrap: a count of 4294967295 with 20-byte
  // entries needs 85899345900 bytes, which 32-bit arithmetic would cut down to a much smaller
  // size.
  const std::uint64_t n = fuzz::GetU32(b.data() + kPixelCorrectionCountOffset);
  fuzz::Check(b.size() == kPixelCorrectionHeaderSize + n * kPixelCorrectionEntrySize,
              "the table's size matches its count");
  const std::vector<SPixelCorrection> entries = Entries(*table);
  for (const SPixelCorrection& e : entries) {
    fuzz::Check(e.x >= 0 && e.y >= 0, "no negative position");
    fuzz::Check(std::isfinite(e.fRed) && std::isfinite(e.fGreen) && std::isfinite(e.fBlue),
                "finite amounts");
  }
  // The other arguments need not match the input file, as only the entries are compared
  // afterwards.
  const std::vector<std::uint8_t> again = BuildPixelCorrectionBytes(entries, 1, 1, 32);
  const std::string path2 = fuzz::WriteScratchFile("again.CDInfo", again.data(), again.size());
  SPixelCorrectionTable* pAgain = nullptr;
  fuzz::Check(ReadPixelCorrectionFile(path2, &pAgain) == S_OK && pAgain != nullptr,
              "the writer's file reads");
  std::unique_ptr<SPixelCorrectionTable> tableAgain(pAgain);
  // Vector equality covers the number and order of the entries as well as their fields.
  fuzz::Check(Entries(*tableAgain) == entries, "the entries read back the same");
  return 0;
}
