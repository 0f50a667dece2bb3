// The result file: ReadHeader and Load agree on which files are complete
// and intact, dump shows every such file in its formats (the JSON one
// parses, the CSV one has a line per recorded cell), and Save writes back
// what Load read: the same bytes for a file of the current version, a file
// that loads again for an older one.
//
// Each input is tried as it is and once more with its last four bytes
// replaced by the CRC-32 of the rest, so that mutations get past the check
// into the header and cell fields.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caldata/PhotoLuminate.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Platform.h"
#include "tools/Tools.h"

namespace {

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Runs dump with args, its standard output captured.
int Dump(const Args& args, std::string* pOut) {
  std::ostringstream captured;
  std::streambuf* const pOld = std::cout.rdbuf(captured.rdbuf());
  const int status = RunDumpTool(args);
  std::cout.rdbuf(pOld);
  *pOut = captured.str();
  return status;
}

std::size_t RecordedCells(const CPhotoLuminate& r) {
  std::size_t n = 0;
  for (std::int32_t j = 0; j < r.Rows(); ++j) {
    for (std::int32_t c = 0; c < r.Cols(); ++c) n += r.Cell(c, j)->flags != 0 ? 1 : 0;
  }
  return n;
}

void CheckDump(const std::string& path, const CPhotoLuminate* pLoaded) {
  std::string text;
  const int status = Dump({path}, &text);
  fuzz::Check((status == 0) == (pLoaded != nullptr), "dump shows exactly the intact files");
  if (pLoaded == nullptr) return;
  fuzz::Check(!text.empty(), "the summary says something");

  fuzz::Check(Dump({path, "--csv"}, &text) == 0, "dump --csv shows an intact file");
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n' ? 1 : 0;
  fuzz::Check(lines == 1 + RecordedCells(*pLoaded), "one CSV line per recorded cell");

  fuzz::Check(Dump({path, "--core"}, &text) == 0, "dump --core shows an intact file");

  fuzz::Check(Dump({path, "--json"}, &text) == 0, "dump --json shows an intact file");
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  fuzz::Check(!root.is_discarded(), "dump --json writes JSON");
  fuzz::Check(root.contains("cells") && root["cells"].is_array() &&
                  root["cells"].size() == RecordedCells(*pLoaded),
              "one JSON cell per recorded cell");
}

// Load then Save is the identity on every current-version file Load takes.
void CheckSavedAgain(CPhotoLuminate& loaded, const std::string& path, const std::uint8_t* data,
                     std::size_t size) {
  const std::string again = path + ".saved.bri";
  fuzz::Check(loaded.Save(platform::Utf8ToUtf16(again)), "a loaded file saves");
  std::ifstream in(again, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (loaded.Version() == kPhotoLuminateVersion) {
    fuzz::Check(bytes == std::string(reinterpret_cast<const char*>(data), size),
                "Load then Save gives the same bytes");
  }
  CPhotoLuminate back;
  fuzz::Check(back.Load(platform::Utf8ToUtf16(again)) != 0, "a saved file loads again");
}

void CheckFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::u16string wide = platform::Utf8ToUtf16(path);
  SPhotoLuminateHeader header;
  const bool bHeader = CPhotoLuminate::ReadHeader(wide, &header) != 0;
  CPhotoLuminate loaded;
  const bool bLoaded = loaded.Load(wide) != 0;
  fuzz::Check(bHeader == bLoaded, "ReadHeader and Load agree");
  if (bLoaded) {
    fuzz::Check(loaded.Cols() >= 1 && loaded.Rows() >= 1 && loaded.Cols() <= kMaxTileSide &&
                    loaded.Rows() <= kMaxTileSide,
                "a loaded tile lies within the limits");
    fuzz::Check(header.LastModifyTime() == loaded.LastModifyTime(), "both read the photo time");
    for (int i = 0; i < kValueCount; ++i) {
      fuzz::Check(header.Value(i) == loaded.Value(i), "both read the header values");
    }
    CheckSavedAgain(loaded, path, data, size);
  }
  CheckDump(path, bLoaded ? &loaded : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckFile(fuzz::WriteScratchFile("result.bri", data, size), data, size);
  if (size < 4) return 0;
  std::vector<std::uint8_t> fixed(data, data + size);
  const std::uint32_t crc = Crc32(fixed.data(), size - 4);
  for (int k = 0; k < 4; ++k) fixed[size - 4 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  CheckFile(fuzz::WriteScratchFile("result.bri", fixed.data(), size), fixed.data(), size);
  return 0;
}
