// Our layer for the operating-system services the analyser relies on:
// file times, the program's directory, memory status, the console and the
// message box. Nothing here throws.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// 100 ns units since 1601-01-01 (UTC), as a Windows FILETIME.
using FileTime = std::uint64_t;

// Last-write time of a file (not a directory); false when it does not exist
// or its time cannot be read.
bool GetLastWriteTime(const std::string& path, FileTime* pTime);
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

// The directory of the running program with its trailing '/', also when
// asked from code in a shared module; empty when the executable's absolute
// path cannot be obtained (no /proc in a chroot or container). Callers must
// treat empty as an error: a file "beside the program" named without its
// directory would be looked for in the current folder or the library path.
std::string GetModuleDirectory();

// Where GetModuleDirectory learns the program's path: by default the
// system's answer (/proc/self/exe), "" when there is none. Tests put a fake
// in its place to see a system without /proc; null puts the system's answer
// back. Returns the source replaced, null for the system's.
using ProgramPathSource = std::string (*)();
ProgramPathSource SetProgramPathSource(ProgramPathSource source);

// Available physical memory in bytes: the kernel's MemAvailable, else free
// memory plus page cache; UINT64_MAX when /proc/meminfo says neither.
std::uint64_t GetAvailablePhysicalMemory();
void SleepMilliseconds(unsigned ms);

// Reads until n bytes have arrived or the input ends (a pipe or a file may
// deliver less per call); returns the bytes read.
std::size_t ReadFully(int fd, std::uint8_t* p, std::size_t n);
// Like ReadFully, but gives up when no byte arrives for nIdleMs
// milliseconds, counted from the call and again from each byte received,
// so a writer that keeps the pipe open without finishing cannot hold the
// reader for ever.
std::size_t ReadFullyWithin(int fd, std::uint8_t* p, std::size_t n, int nIdleMs);

// Text conversions. A character GBK cannot hold becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Whether every unit belongs to a character: no lone or reversed surrogate,
// so Utf16ToUtf8 converts the text exactly instead of substituting '?'.
bool IsWellFormedUtf16(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);
// The UTF-16 form of utf8 when every byte belongs to a well-formed UTF-8
// character (no stray or missing continuation byte, overlong form, encoded
// surrogate or code point past U+10FFFF), so that both forms name the same
// file. Otherwise false, *pUtf16 left as it was and *pBadOffset (when not
// null) at the first byte that belongs to no character; npos on success.
bool Utf8ToUtf16Exact(std::string_view utf8, std::u16string* pUtf16, std::size_t* pBadOffset);

// Console: one narrow line written to standard output as GBK bytes.
void ConsoleLine(std::string_view utf8);
// The modal message box has nobody to close it here: one line on stderr.
void MessageBoxLine(std::string_view utf8);

// File name helpers on '/'-separated paths.
std::string FileNameOf(const std::string& path);
// Text after the last dot of the file name, without the dot; empty if none.
std::string ExtensionOf(const std::string& path);
std::string ToLowerAscii(std::string s);

}  // namespace platform
