// Paths reach the analyser as UTF-16, converted from our UTF-8 bytes: a
// byte that is not part of a valid UTF-8 character would arrive as '?'
// and the path would name another file. These say where a text breaks and
// give its valid form for the reports.
#pragma once
#include <string>
#include <string_view>

// Empty when text converts exactly (platform::Utf8ToUtf16Exact), else the
// first byte that breaks it: "is not valid UTF-8: byte 0xE9 at offset 3
// belongs to no character" (offsets from 0).
std::string Utf8Problem(std::string_view text);

// Empty when path converts exactly, else "WHAT PATH is not valid UTF-8:
// byte ... and ... it would name another file; rename it", the path shown
// as ValidUtf8 gives it.
std::string PathUtf8Problem(const std::string& what, const std::string& path);

// The text with every invalid sequence replaced by U+FFFD, the way the
// JSON report writes it.
std::string ValidUtf8(const std::string& text);
