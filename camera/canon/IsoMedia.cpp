/*
 * Checks that the boxes of an ISO media file fit inside one another, reading at most 16 bytes of
 * each. The walk starts with the whole file as one range, steps from box to box by their stated
 * sizes and recurses into the known container types. The first fault ends the walk and passes up
 * through all levels as a string literal, which the caller must not free; null means that no fault
 * was found.
 */
#include "camera/canon/IsoMedia.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

constexpr int kMaxDepth = 16;
constexpr const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                       "edts", "udta", "mvex", "moof", "traf"};

std::uint64_t BigEndian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool IsContainer(const unsigned char type[4]) {
  for (const char* c : kContainers) {
    if (std::memcmp(type, c, 4) == 0) return true;
  }
  return false;
}

// Checks the boxes in [begin, end) of the file.
const char* WalkBoxes(std::ifstream& in, std::uint64_t begin, std::uint64_t end, int depth) {
  // Bounds the recursion, which the file's contents control; the top level is depth 0, so depth 16
  // is still accepted.
  if (depth > kMaxDepth) return "boxes are nested too deeply";
  for (std::uint64_t pos = begin; pos < end;) {
    const std::uint64_t left = end - pos;
    unsigned char head[16] = {};
    if (left < 8) return "a box header runs past the end";
    in.seekg(static_cast<std::streamoff>(pos));
    // A last box of 8 to 15 bytes is valid, so 16 bytes are requested only where the range holds
    // them.
    if (!in.read(reinterpret_cast<char*>(head), left >= 16 ? 16 : 8)) return "a box cannot be read";
    std::uint64_t size = BigEndian(head, 4), header = 8;
    // Size 1 means that the real size follows in 64 bits, and size 0 that the box runs to the end
    // of the file, which is accepted only at the top level.
    if (size == 1) {
      if (left < 16) return "a box header runs past the end";
      size = BigEndian(head + 8, 8);
      header = 16;
      if (size < 16) return "a box's 64-bit size is smaller than its header";
    } else if (size == 0) {
      if (depth > 0) return "a box inside another has size 0";
      size = left;
    } else if (size < 8) {
      return "a box is smaller than its header";
    }
    // Comparing with left avoids computing pos + size first, which could wrap for a huge 64-bit
    // size. At position 100 of 200, a size of 120 exceeds the 100 left.
    if (size > left) return "a box reaches past the end of the file or of its container";
    if (IsContainer(head + 4)) {
      if (const char* fault = WalkBoxes(in, pos + header, pos + size, depth + 1)) return fault;
    }
    // Size is at least 8 here, so each pass advances and the loop ends.
    pos += size;
  }
  return nullptr;
}

}  // namespace

bool IsIsoMediaFile(const std::string& path) {
  char head[8] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::memcmp(head + 4, "ftyp", 4) == 0;
}

const char* IsoBoxFault(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return "the file cannot be read";
  return WalkBoxes(in, 0, size, 0);
}
