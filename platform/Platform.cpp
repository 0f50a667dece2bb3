#include "platform/Platform.h"

#include <iconv.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDelta = 11644473600ull;

std::uint16_t Unit16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                    (static_cast<std::uint8_t>(p[1]) << 8));
}

// Length of the one character iconv refused at p. Only bytes that really
// belong to it are skipped, so a broken sequence never swallows the valid
// character after it.
size_t BadSequenceLength(const char* from, const char* p, size_t left, size_t unitSize) {
  if (unitSize == 2) {  // UTF-16: a whole pair only when it is one
    const std::uint16_t u = Unit16(p);
    const bool bPair = left >= 4 && u >= 0xD800 && u < 0xDC00 && Unit16(p + 2) >= 0xDC00 &&
                       Unit16(p + 2) < 0xE000;
    return bPair ? 4 : 2;
  }
  const auto byte = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char c = byte(0);
  if (std::string_view(from) == "UTF-8") {
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t len = 1;
    while (len < n && len < left && (byte(len) & 0xC0) == 0x80) ++len;
    return len;
  }
  // GBK: a lead byte takes its trail byte only when that is one.
  return c >= 0x81 && c <= 0xFE && left >= 2 && byte(1) >= 0x40 && byte(1) <= 0xFE && byte(1) != 0x7F ? 2 : 1;
}

// Converts with iconv; an input sequence the target cannot hold is replaced
// by '?' and skipped, so the conversion never stops half-way. *pFirstBad,
// when asked for, gets the input offset of the first sequence replaced, or
// npos when the conversion is exact.
std::string Convert(const char* to, const char* from, const char* in, size_t inLen,
                    size_t unitSize, size_t* pFirstBad = nullptr) {
  std::string out;
  size_t firstBad = std::string::npos;
  if (pFirstBad != nullptr) *pFirstBad = firstBad;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Nothing converted: not exact unless there was nothing to convert.
    if (pFirstBad != nullptr && inLen > 0) *pFirstBad = 0;
    return out;
  }
  std::string buf(inLen * 4 + 16, '\0');
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), dst - buf.data());
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: replace one input character by '?', written in the
    // target's own code units.
    if (firstBad == std::string::npos) firstBad = static_cast<size_t>(src - in);
    out.push_back('?');
    if (std::string_view(to) == "UTF-16LE") out.push_back('\0');
    const size_t skip = std::min(BadSequenceLength(from, src, srcLeft, unitSize), srcLeft);
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  if (pFirstBad != nullptr) *pFirstBad = firstBad;
  return out;
}

std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(Unit16(&bytes[2 * i]));
  return out;
}

}  // namespace

bool GetLastWriteTime(const std::string& path, FileTime* pTime) {
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (st.st_mtim.tv_sec < -static_cast<long long>(kEpochDelta)) return false;
  *pTime = (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ull +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

namespace {

std::string SystemProgramPath() {
  // readlink does not say when it cut the answer short: a full buffer is
  // tried again in a larger one.
  for (std::size_t size = 4096; size <= (1u << 20); size *= 2) {
    std::string buf(size, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return buf.substr(0, static_cast<std::size_t>(n));
  }
  return {};
}

std::atomic<ProgramPathSource> g_programPathSource{nullptr};

}  // namespace

std::string GetModuleDirectory() {
  const ProgramPathSource source = g_programPathSource.load();
  const std::string p = source != nullptr ? source() : SystemProgramPath();
  // Only an absolute path names one folder whatever the current one is.
  if (p.empty() || p[0] != '/') return {};
  return p.substr(0, p.rfind('/') + 1);
}

ProgramPathSource SetProgramPathSource(ProgramPathSource source) {
  return g_programPathSource.exchange(source);
}

std::uint64_t GetAvailablePhysicalMemory() {
  std::ifstream in("/proc/meminfo");
  std::uint64_t available = 0, reclaimable = 0;
  bool haveAvailable = false, haveReclaimable = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "MemAvailable:") {
      available = kib * 1024;
      haveAvailable = true;
    } else if (key == "MemFree:" || key == "Buffers:" || key == "Cached:") {
      reclaimable += kib * 1024;
      haveReclaimable = true;
    }
  }
  // Kernels before MemAvailable: free plus page cache is the usual estimate.
  // Nothing readable at all must not hold the run in the memory wait.
  if (haveAvailable) return available;
  return haveReclaimable ? reclaimable : UINT64_MAX;
}

std::size_t ReadFully(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::size_t ReadFullyWithin(int fd, std::uint8_t* p, std::size_t n, int nIdleMs) {
  std::size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, nIdleMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // idle too long, or the descriptor cannot be polled
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void SleepMilliseconds(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Convert("GBK", "UTF-8", utf8.data(), utf8.size(), 1);
}

std::string GbkToUtf8(std::string_view gbk) {
  return Convert("UTF-8", "GBK", gbk.data(), gbk.size(), 1);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return Convert("UTF-8", "UTF-16LE", reinterpret_cast<const char*>(utf16.data()),
                 utf16.size() * 2, 2);
}

bool IsWellFormedUtf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xDC00 && u < 0xE000) return false;  // a low surrogate without its high one
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] >= 0xE000) return false;
      ++i;
    }
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  return FromUtf16LeBytes(Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), 1));
}

bool Utf8ToUtf16Exact(std::string_view utf8, std::u16string* pUtf16, std::size_t* pBadOffset) {
  std::size_t bad = std::string::npos;
  std::string bytes = Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), 1, &bad);
  if (pBadOffset != nullptr) *pBadOffset = bad;
  if (bad != std::string::npos) return false;
  *pUtf16 = FromUtf16LeBytes(bytes);
  return true;
}

void ConsoleLine(std::string_view utf8) {
  std::string line = Utf8ToGbk(utf8);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void MessageBoxLine(std::string_view utf8) {
  std::string line(utf8);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& path) {
  std::string name = FileNameOf(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string ToLowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace platform
