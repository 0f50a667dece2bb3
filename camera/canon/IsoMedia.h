// The box structure of ISO base media files (CR3 photos), checked before
// LibRaw reads one: LibRaw loops for ever over a box whose 64-bit size is
// 0, so a file whose boxes do not tile it is refused beforehand.
#pragma once
#include <string>

// Whether the file begins with an ISO media "ftyp" box (bytes 4-7).
bool IsIsoMediaFile(const std::string& path);

// Why the file's boxes do not tile it, or null when they do. Every box
// needs at least its 8-byte header; size 1 means a 64-bit size follows
// (at least 16, header included); size 0 runs to the end of the file and
// is allowed only for the last top-level box; no box reaches past the end
// of the file or of the box that contains it. The boxes inside the
// standard containers (moov, trak, mdia, minf, stbl, dinf, edts, udta,
// mvex, moof, traf) are checked the same way.
const char* IsoBoxFault(const std::string& path);
