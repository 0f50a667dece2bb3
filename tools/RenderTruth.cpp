// The render truth file: what was drawn, as JSON beside the photo.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/Render.h"
#include "tools/RenderSpots.h"

using render::kMaxGridSide;
using render::kMaxImageSide;

namespace {

using nlohmann::json;

// The layout stays as it always was: one cell per line and numbers with
// fixed digits, which readers of the file (tests, scripts) rely on; the
// texts are quoted by the JSON library.
std::string Quote(const std::string& text) {
  // The replace handler puts U+FFFD in place of bytes that aren't valid UTF-8; the default handler
  // would throw on them, for instance on an odd file name. Other non-ASCII text is written as it
  // is, not escaped.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Rounds to a fixed number of decimals, so a value read back may differ by half the last digit: up
// to 0.00005 for the 4 digits of a spot's x.
std::string Num(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string FluxJson(const double f[3]) {
  return "[" + Num(f[0], 3) + ", " + Num(f[1], 3) + ", " + Num(f[2], 3) + "]";
}

std::string SpotJson(const SRenderSpot& s) {
  return "{\"x\": " + Num(s.x, 4) + ", \"y\": " + Num(s.y, 4) + ", \"sigma\": " + Num(s.sigma, 4) +
         ", \"brightness\": " + Num(s.dBrightness, 5) + ", \"flux\": " + FluxJson(s.flux) + "}";
}

// A missing key and a value of another type both give def. The type is tested first because get
// would throw on a mismatch.
double NumberOr(const json& v, const char* key, double def) {
  const auto it = v.find(key);
  return it != v.end() && it->is_number() ? it->get<double>() : def;
}

std::string TextOr(const json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Absent reads as false, which is what a cell without "hot" needs: the key is written only when a
// harder option is in use.
bool BoolOr(const json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// Only the shape is compulsory, an array of exactly three; an element that isn't a number counts
// as 0.
bool ReadFlux(const json& v, const char* key, double out[3]) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_array() || it->size() != 3) return false;
  for (std::size_t c = 0; c < 3; ++c) out[c] = (*it)[c].is_number() ? (*it)[c].get<double>() : 0.0;
  return true;
}

// The flux is the one required member, the others fall back to 0. On false *s may be partly
// filled, and ReadSpots drops it.
bool ReadSpot(const json& v, SRenderSpot* s) {
  if (!v.is_object()) return false;
  s->x = NumberOr(v, "x", 0.0);
  s->y = NumberOr(v, "y", 0.0);
  s->sigma = NumberOr(v, "sigma", 0.0);
  s->dBrightness = NumberOr(v, "brightness", 0.0);
  return ReadFlux(v, "flux", s->flux);
}

// A whole number in [lo, hi] at key, 0 when absent; false for any other
// value, so that a damaged file never reaches an out-of-range conversion.
bool ReadInt(const json& v, const char* key, std::int32_t lo, std::int32_t hi, std::int32_t* pOut) {
  *pOut = 0;
  const auto it = v.find(key);
  if (it == v.end()) return true;
  if (!it->is_number()) return false;
  // Taken as a double, 64.0 passes like 64, 64.5 fails the comparison with trunc, and 1e12 fails
  // the range before the cast.
  const double d = it->get<double>();
  if (!(d >= lo && d <= hi) || d != std::trunc(d)) return false;
  *pOut = static_cast<std::int32_t>(d);
  return true;
}

// The array must be present but may be empty. Spots are appended without clearing *out, so callers
// pass an empty vector; after false it may hold the spots before the bad one.
bool ReadSpots(const json& v, const char* key, std::vector<SRenderSpot>* out) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return false;
  for (const json& item : *it) {
    SRenderSpot s;
    if (!ReadSpot(item, &s)) return false;
    out->push_back(s);
  }
  return true;
}

// Photos drawn with none of the harder options keep the file's first
// layout byte for byte, so that stored truths and their copies compare.
bool HasHardOptions(const SRenderTruth& t) {
  // dHaloSigma, dHotGain and bHotBesideDead are not tested, since they only qualify the halo and
  // the hot LEDs. Set alone, they do not switch the layout and are not recorded.
  return t.eSpreadKind != ESpreadKind::Normal || t.dHaloShare > 0.0 || t.nHot > 0 || t.bBayer ||
         t.dRampX != 0.0 || t.dRampY != 0.0;
}

const char* Flag(bool b) { return b ? "true" : "false"; }

// Begins with a comma and ends without one, because it is inserted after "background" and the
// "cells" text that follows brings its own comma.
std::string HardOptionsJson(const SRenderTruth& t) {
  return ",\n  \"spread_kind\": " +
         Quote(t.eSpreadKind == ESpreadKind::Lognormal ? "lognormal" : "normal") +
         ", \"halo\": " + Num(t.dHaloShare, 5) + ", \"halo_sigma\": " + Num(t.dHaloSigma, 4) +
         ", \"hot\": " + std::to_string(t.nHot) + ", \"hot_gain\": " + Num(t.dHotGain, 4) +
         ", \"hot_beside_dead\": " + Flag(t.bHotBesideDead) +
         ",\n  \"bayer\": " + Flag(t.bBayer) + ", \"ramp_x\": " + Num(t.dRampX, 5) +
         ", \"ramp_y\": " + Num(t.dRampY, 5);
}

// The harder options as recorded; absent ones keep their defaults.
bool ReadHardOptions(const json& root, SRenderTruth* t) {
  // An empty kind stands for a file without the key and reads as normal. An unknown word fails the
  // file rather than passing for normal.
  const std::string kind = TextOr(root, "spread_kind");
  if (!kind.empty() && kind != "normal" && kind != "lognormal") return false;
  t->eSpreadKind = kind == "lognormal" ? ESpreadKind::Lognormal : ESpreadKind::Normal;
  t->dHaloShare = NumberOr(root, "halo", 0.0);
  t->dHaloSigma = NumberOr(root, "halo_sigma", 0.0);
  // The fallback is the value t was constructed with, not 0, so a truth without the key keeps the
  // default gain.
  t->dHotGain = NumberOr(root, "hot_gain", t->dHotGain);
  t->bHotBesideDead = BoolOr(root, "hot_beside_dead");
  t->bBayer = BoolOr(root, "bayer");
  t->dRampX = NumberOr(root, "ramp_x", 0.0);
  t->dRampY = NumberOr(root, "ramp_y", 0.0);
  return ReadInt(root, "hot", 0, std::numeric_limits<std::int32_t>::max(), &t->nHot);
}

}  // namespace

// Builds the whole text in memory and writes it at once. ReadTruthFile looks up the same keys, so
// a renamed key must change in both; for most keys the reader would silently take a default.
bool WriteTruthFile(const SRenderTruth& t, const std::string& path) {
  std::ostringstream o;
  o << "{\n  \"photo\": " << Quote(t.strPhoto) << ",\n  \"width\": " << t.nWidth
    << ", \"height\": " << t.nHeight << ", \"cols\": " << t.nCols << ", \"rows\": " << t.nRows
    << ", \"mode\": " << t.nMode << ",\n  \"colour\": " << Quote(std::string(1, t.cColour))
    << ", \"code\": " << Quote(t.strCode) << ", \"pitch\": " << Num(t.dPitch, 4)
    << ", \"background\": " << Num(t.dBackground, 3);
  const bool bHard = HasHardOptions(t);
  if (bHard) o << HardOptionsJson(t);
  o << ",\n  \"cells\": [";
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    const SRenderCell& c = t.cells[k];
    // Cells are stored row by row: with 64 columns, k = 130 is column 2 of row 2. t.nCols must not
    // be 0 when there are cells, as it divides here.
    o << (k ? ",\n" : "\n") << "    {\"col\": " << k % static_cast<std::size_t>(t.nCols)
      << ", \"row\": " << k / static_cast<std::size_t>(t.nCols)
      << ", \"lit\": " << (c.bLit ? "true" : "false")
      << ", \"saturated\": " << (c.bSaturated ? "true" : "false");
    if (bHard) o << ", \"hot\": " << (c.bHot ? "true" : "false");
    o << ", \"brightness\": " << Num(c.dBrightness, 5) << ", \"flux\": " << FluxJson(c.flux)
      << ", \"spots\": [";
    for (std::size_t i = 0; i < c.spots.size(); ++i) o << (i ? ", " : "") << SpotJson(c.spots[i]);
    o << "]}";
  }
  o << "\n  ],\n  \"strays\": [";
  for (std::size_t i = 0; i < t.strays.size(); ++i)
    o << (i ? ",\n" : "\n") << "    " << SpotJson(t.strays[i]);
  o << "\n  ]\n}\n";
  // Binary mode keeps each newline a single byte on every platform, which the byte-for-byte
  // comparison of truths needs.
  std::ofstream f(path, std::ios::binary);
  f << o.str();
  // Closing flushes the buffer and records a failure in the stream, so a full disk is noticed only
  // if the state is tested after this.
  f.close();
  return static_cast<bool>(f);
}

// Fills a local truth and moves it to *pTruth at the very end, so on failure *pTruth is unchanged
// and *pError says why.
bool ReadTruthFile(const std::string& path, SRenderTruth* pTruth, std::string* pError) {
  // A pipe or device would be waited on or read without end.
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (!std::filesystem::is_regular_file(st)) {
    *pError = path + (std::filesystem::exists(st) ? ": not a file" : ": not found");
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *pError = "cannot read " + path;
    return false;
  }
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  const json root = json::parse(f, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    *pError = path + ": not a truth file (malformed JSON)";
    return false;
  }
  SRenderTruth t;
  t.strPhoto = TextOr(root, "photo");
  const std::string colour = TextOr(root, "colour");
  t.cColour = colour.empty() ? 'R' : colour[0];
  t.strCode = TextOr(root, "code");
  if (!ReadInt(root, "width", 0, kMaxImageSide, &t.nWidth) ||
      !ReadInt(root, "height", 0, kMaxImageSide, &t.nHeight) ||
      !ReadInt(root, "cols", 0, kMaxGridSide, &t.nCols) ||
      !ReadInt(root, "rows", 0, kMaxGridSide, &t.nRows) || !ReadInt(root, "mode", 0, 2, &t.nMode)) {
    *pError = path + ": width, height, cols, rows or mode out of range";
    return false;
  }
  t.dPitch = NumberOr(root, "pitch", 0);
  t.dBackground = NumberOr(root, "background", 0);
  if (!ReadHardOptions(root, &t)) {
    *pError = path + ": spread_kind or hot unreadable";
    return false;
  }
  const auto cells = root.find("cells");
  // ReadInt gives 0 for an absent cols or rows, so such files are refused here too. The product is
  // at most 4000 x 4000 and is taken in size_t.
  if (t.nCols == 0 || t.nRows == 0 || cells == root.end() || !cells->is_array() ||
      cells->size() != static_cast<std::size_t>(t.nCols) * static_cast<std::size_t>(t.nRows)) {
    *pError = path + ": cells do not match cols x rows";
    return false;
  }
  // The items' own "col" and "row" are not read: a cell's place follows from its position in the
  // array, so the order must be the writer's.
  for (const json& item : *cells) {
    SRenderCell c;
    if (!item.is_object() || !ReadFlux(item, "flux", c.flux) || !ReadSpots(item, "spots", &c.spots)) {
      *pError = path + ": a cell lacks its flux or spots";
      return false;
    }
    c.bLit = BoolOr(item, "lit");
    c.bSaturated = BoolOr(item, "saturated");
    c.bHot = BoolOr(item, "hot");
    c.dBrightness = NumberOr(item, "brightness", 0.0);
    t.cells.push_back(std::move(c));
  }
  // Unlike the optional keys, "strays" must exist, though it may be empty.
  if (!ReadSpots(root, "strays", &t.strays)) {
    *pError = path + ": strays unreadable";
    return false;
  }
  *pTruth = std::move(t);
  return true;
}
