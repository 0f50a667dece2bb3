// Paths reach the analyser as UTF-16, converted from our UTF-8 bytes: a
// byte that is not part of a valid UTF-8 character would arrive as '?'
// and the path would name another file. These say where a text breaks and
// give its valid form for the reports.
#pragma once
#include <string>
#include <string_view>

// Empty when text is valid UTF-8 (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF), else the first byte that breaks it:
// "byte 4 (0xE9) is not valid UTF-8".
std::string Utf8Problem(std::string_view text);

// Empty when path converts exactly, else "WHAT PATH: byte N (0xXX) is not
// valid UTF-8, and ... it would name another file; rename it", the path
// shown as ValidUtf8 gives it.
std::string PathUtf8Problem(const std::string& what, const std::string& path);

// The text with every invalid sequence replaced by U+FFFD, the way the
// JSON report writes it.
std::string ValidUtf8(const std::string& text);
