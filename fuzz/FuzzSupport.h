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

// For the routes whose third-party decoder runs in a forked process
// (platform/IsolatedDecoder.h). A decoder that dies there is contained, and
// the route answers the photo as damaged: that fails no run, but every such
// death is counted (the count goes to standard error at exit as
// "stat::contained_decoder_deaths: N") and its input is kept in the folder
// $FUZZ_CONTAINED_DIR names, when it is set. In the forked process the
// sanitizers' death callback and libFuzzer's own crash handlers are taken
// back, so that libFuzzer writes no crash file of its own there; what it
// may still write (its out-of-memory report's file, with a relative
// artifact prefix) lands in that folder too. Each decoder gets 4 s, well
// within libFuzzer's timeout. Fork only from a target without threads of
// its own: libFuzzer's memory watcher, the one other thread, holds no lock
// while it sleeps.
void ContainDecoderDeaths();
// The input being run: the one kept when a decoder dies on it.
void SetCurrentInput(const std::uint8_t* data, std::size_t size);

// Reads a little-endian value at p.
std::uint32_t GetU32(const std::uint8_t* p);

}  // namespace fuzz
