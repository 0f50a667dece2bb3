// Helpers shared by the fuzz targets: a private scratch folder for the
// routes that read files, quiet standard output, and a check that stops the
// run so that libFuzzer keeps the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Writes the input to name inside this process's scratch folder (made on
// first use, removed at exit) and returns the path. The routes choose their
// decoder by extension, so the name carries the one they need.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// Sends standard output to /dev/null: the dump formats print every cell.
void SilenceStdout();

// A broken invariant is a finding like a crash: prints what broke and
// aborts, so libFuzzer saves the input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Reads a little-endian value at p.
std::uint32_t GetU32(const std::uint8_t* p);

}  // namespace fuzz
