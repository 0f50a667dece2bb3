// The render truth file: what was drawn, as JSON beside the photo.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/Json.h"
#include "tools/Render.h"
#include "tools/RenderSpots.h"

using render::kMaxGridSide;
using render::kMaxImageSide;

namespace {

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

bool ReadFlux(const CJsonValue* v, double out[3]) {
  if (v == nullptr || v->kind != CJsonValue::EKind::Array || v->items.size() != 3) return false;
  for (int c = 0; c < 3; ++c) out[c] = v->items[static_cast<std::size_t>(c)].number;
  return true;
}

bool ReadSpot(const CJsonValue& v, SRenderSpot* s) {
  s->x = v.NumberOr("x", 0.0);
  s->y = v.NumberOr("y", 0.0);
  s->sigma = v.NumberOr("sigma", 0.0);
  s->dBrightness = v.NumberOr("brightness", 0.0);
  return ReadFlux(v.Find("flux"), s->flux);
}

// A whole number in [lo, hi] at key, 0 when absent; false for any other
// value, so that a damaged file never reaches an out-of-range conversion.
bool ReadInt(const CJsonValue& v, const char* key, std::int32_t lo, std::int32_t hi,
             std::int32_t* pOut) {
  const CJsonValue* m = v.Find(key);
  *pOut = 0;
  if (m == nullptr) return true;
  if (m->kind != CJsonValue::EKind::Number || !(m->number >= lo && m->number <= hi) ||
      m->number != std::trunc(m->number))
    return false;
  *pOut = static_cast<std::int32_t>(m->number);
  return true;
}

bool ReadSpots(const CJsonValue* v, std::vector<SRenderSpot>* out) {
  if (v == nullptr || v->kind != CJsonValue::EKind::Array) return false;
  for (const CJsonValue& item : v->items) {
    SRenderSpot s;
    if (!ReadSpot(item, &s)) return false;
    out->push_back(s);
  }
  return true;
}

}  // namespace

bool WriteTruthFile(const SRenderTruth& t, const std::string& path) {
  std::ostringstream o;
  o << "{\n  \"photo\": " << JsonQuote(t.strPhoto) << ",\n  \"width\": " << t.nWidth
    << ", \"height\": " << t.nHeight << ", \"cols\": " << t.nCols << ", \"rows\": " << t.nRows
    << ", \"mode\": " << t.nMode << ",\n  \"colour\": " << JsonQuote(std::string(1, t.cColour))
    << ", \"code\": " << JsonQuote(t.strCode) << ", \"pitch\": " << Num(t.dPitch, 4)
    << ", \"background\": " << Num(t.dBackground, 3) << ",\n  \"cells\": [";
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    const SRenderCell& c = t.cells[k];
    o << (k ? ",\n" : "\n") << "    {\"col\": " << k % static_cast<std::size_t>(t.nCols)
      << ", \"row\": " << k / static_cast<std::size_t>(t.nCols)
      << ", \"lit\": " << (c.bLit ? "true" : "false")
      << ", \"saturated\": " << (c.bSaturated ? "true" : "false")
      << ", \"brightness\": " << Num(c.dBrightness, 5) << ", \"flux\": " << FluxJson(c.flux)
      << ", \"spots\": [";
    for (std::size_t i = 0; i < c.spots.size(); ++i) o << (i ? ", " : "") << SpotJson(c.spots[i]);
    o << "]}";
  }
  o << "\n  ],\n  \"strays\": [";
  for (std::size_t i = 0; i < t.strays.size(); ++i)
    o << (i ? ",\n" : "\n") << "    " << SpotJson(t.strays[i]);
  o << "\n  ]\n}\n";
  std::ofstream f(path, std::ios::binary);
  f << o.str();
  f.close();
  return static_cast<bool>(f);
}

bool ReadTruthFile(const std::string& path, SRenderTruth* pTruth, std::string* pError) {
  // A pipe or device would be waited on or read without end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *pError = path + ": not a file";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *pError = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  CJsonValue root;
  if (!ParseJson(ss.str(), &root, pError)) {
    *pError = path + ": " + *pError;
    return false;
  }
  SRenderTruth t;
  const CJsonValue* photo = root.Find("photo");
  const CJsonValue* colour = root.Find("colour");
  const CJsonValue* code = root.Find("code");
  t.strPhoto = photo != nullptr ? photo->text : std::string();
  t.cColour = colour != nullptr && !colour->text.empty() ? colour->text[0] : 'R';
  t.strCode = code != nullptr ? code->text : std::string();
  if (!ReadInt(root, "width", 0, kMaxImageSide, &t.nWidth) ||
      !ReadInt(root, "height", 0, kMaxImageSide, &t.nHeight) ||
      !ReadInt(root, "cols", 0, kMaxGridSide, &t.nCols) ||
      !ReadInt(root, "rows", 0, kMaxGridSide, &t.nRows) || !ReadInt(root, "mode", 0, 2, &t.nMode)) {
    *pError = path + ": width, height, cols, rows or mode out of range";
    return false;
  }
  t.dPitch = root.NumberOr("pitch", 0);
  t.dBackground = root.NumberOr("background", 0);
  const CJsonValue* cells = root.Find("cells");
  if (t.nCols == 0 || t.nRows == 0 || cells == nullptr || cells->kind != CJsonValue::EKind::Array ||
      cells->items.size() !=
          static_cast<std::size_t>(t.nCols) * static_cast<std::size_t>(t.nRows)) {
    *pError = path + ": cells do not match cols x rows";
    return false;
  }
  for (const CJsonValue& item : cells->items) {
    SRenderCell c;
    const CJsonValue* lit = item.Find("lit");
    const CJsonValue* sat = item.Find("saturated");
    c.bLit = lit != nullptr && lit->b;
    c.bSaturated = sat != nullptr && sat->b;
    c.dBrightness = item.NumberOr("brightness", 0.0);
    if (!ReadFlux(item.Find("flux"), c.flux) || !ReadSpots(item.Find("spots"), &c.spots)) {
      *pError = path + ": a cell lacks its flux or spots";
      return false;
    }
    t.cells.push_back(std::move(c));
  }
  if (!ReadSpots(root.Find("strays"), &t.strays)) {
    *pError = path + ": strays unreadable";
    return false;
  }
  *pTruth = std::move(t);
  return true;
}
