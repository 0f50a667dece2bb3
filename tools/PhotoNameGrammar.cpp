/*
 * Explains photo names and builds them, using the analyser's own parser as the judge.
 * ReadPhotoName asks ParsePhotoName whether a name is accepted, then walks the same text by a step
 * table to collect the fields and find where it breaks; only an accepted name gets its tile size,
 * field meanings and doubts. CheckNameParts closes the circle by building a name and reading it
 * back. The order of the fields in the step table is shared by the code that describes and doubts
 * them, so these must change together.
 */
#include "tools/PhotoNameGrammar.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>

#include "platform/Platform.h"

namespace {

// One scan step of the grammar, in the order the name is read.
enum class EStep { Literal, Blank, Int, Int2, Text };

// One row of the step table. c is used by Literal alone, label is null for steps that yield no
// field, and group only serves the message about a break.
struct SStep {
  EStep kind;
  char c;             // the literal character
  const char* label;  // the field read by Int, Int2, Text
  const char* group;  // the part of the name the step belongs to
};

constexpr const char* kSeq = "the sequence group (SS-SS)";
constexpr const char* kColour = "the colour code";
constexpr const char* kArea = "the area group (areaX, areaY, areaCols, areaRows)";
constexpr const char* kPair = "the pair group (pairA,pairB)";
constexpr const char* kTile = "the tile group (T of N)";

// The eleven steps with a label produce the fields, in this order. DescribeFields pairs its values
// with them by position and Doubts takes the colour code as field 2, so a field added or moved
// here must be moved there too.
const SStep kSteps[] = {
    {EStep::Literal, '(', nullptr, kSeq},      {EStep::Int2, 0, "first sequence number", kSeq},
    {EStep::Literal, '-', nullptr, kSeq},      {EStep::Int2, 0, "second sequence number", kSeq},
    {EStep::Literal, ')', nullptr, kSeq},      {EStep::Literal, '-', nullptr, kColour},
    {EStep::Text, 0, "colour code", kColour},  {EStep::Literal, '-', nullptr, kArea},
    {EStep::Literal, '(', nullptr, kArea},     {EStep::Int, 0, "area X", kArea},
    {EStep::Literal, ',', nullptr, kArea},     {EStep::Blank, 0, nullptr, kArea},
    {EStep::Int, 0, "area Y", kArea},          {EStep::Literal, ',', nullptr, kArea},
    {EStep::Blank, 0, nullptr, kArea},         {EStep::Int, 0, "area columns", kArea},
    {EStep::Literal, ',', nullptr, kArea},     {EStep::Blank, 0, nullptr, kArea},
    {EStep::Int, 0, "area rows", kArea},       {EStep::Literal, ')', nullptr, kArea},
    {EStep::Literal, '-', nullptr, kPair},     {EStep::Literal, '(', nullptr, kPair},
    {EStep::Int, 0, "pair A", kPair},          {EStep::Literal, ',', nullptr, kPair},
    {EStep::Int, 0, "pair B", kPair},          {EStep::Literal, ')', nullptr, kPair},
    {EStep::Literal, '-', nullptr, kTile},     {EStep::Literal, '(', nullptr, kTile},
    {EStep::Int, 0, "tile number", kTile},     {EStep::Blank, 0, nullptr, kTile},
    {EStep::Literal, 'o', nullptr, kTile},     {EStep::Literal, 'f', nullptr, kTile},
    {EStep::Blank, 0, nullptr, kTile},         {EStep::Int, 0, "tile count", kTile},
};

// The cast matters: isspace is undefined for negative values, which bytes of non-ASCII names can
// be where char is signed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads a scanf %d (at most width characters after the skipped blanks) at
// *pAt; false when no digit follows.
bool ScanInt(const std::string& s, std::size_t* pAt, std::size_t width, std::string* pText) {
  std::size_t i = *pAt;
  while (i < s.size() && IsBlank(s[i])) ++i;
  // The width counts from here, so skipped blanks are free but a sign is not. With width 2, "012"
  // yields "01" and "-12" yields "-1", leaving the "2" for the next step to trip over.
  const std::size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-') && width > 1) ++i;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < width) ++i;
  // *pAt is untouched on failure, so the break is reported where the field should have begun,
  // before any blanks or sign.
  if (i == digits) return false;
  *pText = s.substr(start, i - start);
  *pAt = i;
  return true;
}

// The character at a break, for the message; a name that ended too early has none to show.
std::string Shown(const std::string& s, std::size_t at) {
  if (at >= s.size()) return "the end of the name";
  return "'" + s.substr(at, 1) + "'";
}

std::string ColourMeaning(PhotoColor c) {
  return c == kColorUnknown ? "-1 (not a known code; the analysis goes on with an unknown colour)"
                            : std::to_string(c);
}

// Words the message for a failed step. The position is shown counting from 1 and refers to the
// text being scanned, from which ReadPhotoName has already cut the prefix. Blank steps never fail,
// so the default case is left to Text.
std::string Breaks(const std::string& s, std::size_t at, const SStep& step) {
  std::string want;
  switch (step.kind) {
    case EStep::Literal:
      want = std::string("'") + step.c + "'";
      break;
    case EStep::Int:
      want = std::string("the ") + step.label + " (a whole number)";
      break;
    case EStep::Int2:
      want = std::string("the ") + step.label + " (one or two digits)";
      break;
    default:
      want = "a colour code (text up to the next '-')";
  }
  return std::string("breaks in ") + step.group + " at character " + std::to_string(at + 1) +
         " (" + Shown(s, at) + "): expected " + want;
}

// Scans s by kSteps into pOut's fields; an empty text when all 11 fields
// were read, else where it broke.
std::string Scan(const std::string& s, SNameReading* pOut) {
  std::size_t at = 0;
  for (const SStep& step : kSteps) {
    std::string text;
    switch (step.kind) {
      case EStep::Literal:
        // A literal must match exactly, with no blanks skipped before it; blanks are allowed only
        // where the table has a Blank step or an integer follows.
        if (at >= s.size() || s[at] != step.c) return Breaks(s, at, step);
        ++at;
        continue;
      case EStep::Blank:
        while (at < s.size() && IsBlank(s[at])) ++at;
        continue;
      case EStep::Int:
      case EStep::Int2:
        // Int2 stops after two characters, while Int takes as many digits as there are.
        if (!ScanInt(s, &at, step.kind == EStep::Int2 ? 2 : std::string::npos, &text))
          return Breaks(s, at, step);
        break;
      case EStep::Text: {
        // The code runs up to the next '-' and must not be empty. Without a '-' it takes the rest
        // of the name, and the literal after it then breaks at the end. The size test is needed
        // because find returns npos, not at, when nothing is left.
        const std::size_t end = s.find('-', at);
        if (end == at || at >= s.size()) return Breaks(s, at, step);
        text = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += text.size();
        break;
      }
    }
    // The raw text also stands in as the value until DescribeFields replaces it.
    pOut->fields.push_back({step.label, text, text});
  }
  // The table ends with the tile count, so the closing parenthesis and the extension are not
  // looked at.
  return {};
}

// What each field means to the analyser, once the name is accepted.
void DescribeFields(SNameReading* r) {
  const SPhotoName& n = r->name;
  // One entry per field, in the order of kSteps. Sequence numbers are shown as in the name and,
  // less one, as stored: 1 becomes 0.
  const std::string values[] = {
      std::to_string(n.nSeq1) + " (" + std::to_string(n.nSeq1 - 1) + " in the result file)",
      std::to_string(n.nSeq2) + " (" + std::to_string(n.nSeq2 - 1) + " in the result file)",
      ColourMeaning(n.nColor),
      std::to_string(n.nAreaX),
      std::to_string(n.nAreaY),
      std::to_string(n.nAreaCols) + " LED columns in the whole area",
      std::to_string(n.nAreaRows) + " LED rows in the whole area",
      std::to_string(n.nPairA),
      std::to_string(n.nPairB),
      std::to_string(n.nTile),
      std::to_string(n.nTiles) + " (side " + FormatSide(n.nTiles) + ")"};
  // Bounded by both lists, as the scan may have read fewer fields than there are values.
  for (std::size_t i = 0; i < r->fields.size() && i < std::size(values); ++i)
    r->fields[i].value = values[i];
}

std::string Number(std::int32_t v) { return std::to_string(v); }

// What an accepted name cannot mean.
std::vector<std::string> Doubts(const SNameReading& r) {
  // Each test adds its own sentence, so one name can raise several doubts; an empty list means the
  // name makes sense. The else branches keep one cause from being reported twice.
  const SPhotoName& n = r.name;
  const STileSize& tile = r.tile;
  std::vector<std::string> d;
  const std::int32_t side = TileSide(n.nTiles);
  // The tile must be within the count and also fit the square. If 5 tiles give side 2, there are 4
  // places, so tile 5 of 5 passes the first test and fails the second. The product is taken in 64
  // bits so that a large side cannot overflow.
  if (n.nTile < 1 || n.nTile > n.nTiles)
    d.push_back("tile " + Number(n.nTile) + " of " + Number(n.nTiles) +
                " is no tile of the count (1 to " + Number(n.nTiles) + ")");
  else if (static_cast<std::int64_t>(n.nTile) > static_cast<std::int64_t>(side) * side)
    d.push_back("tile " + Number(n.nTile) + " lies outside the " + Number(side) + " x " +
                Number(side) + " arrangement that " + Number(n.nTiles) + " tiles make");
  // An empty tile is reported by its size; otherwise a side longer than the area, such as 3 tiles
  // across 2 columns, is.
  if (tile.nTileCols <= 0 || tile.nTileRows <= 0)
    d.push_back("the tile gets " + Number(tile.nTileCols) + " x " + Number(tile.nTileRows) +
                " LEDs");
  else if (side > n.nAreaCols || side > n.nAreaRows)
    d.push_back(Number(side) + " x " + Number(side) + " tiles over an area of " +
                Number(n.nAreaCols) + " x " + Number(n.nAreaRows) +
                " LEDs make tiles smaller than one LED");
  // Zero passes here, as an area may start at 0; zero columns or rows are left to the tile size
  // test.
  if (n.nAreaX < 0 || n.nAreaY < 0 || n.nAreaCols < 0 || n.nAreaRows < 0)
    d.push_back("the area (" + Number(n.nAreaX) + ", " + Number(n.nAreaY) + ", " +
                Number(n.nAreaCols) + ", " + Number(n.nAreaRows) + ") holds a negative value");
  if (n.nSeq1 < 0 || n.nSeq2 < 0)
    d.push_back("a sequence number is negative (" + Number(n.nSeq1) + "-" + Number(n.nSeq2) + ")");
  if (n.nPairA < 0 || n.nPairB < 0)
    d.push_back("the pair group (" + Number(n.nPairA) + "," + Number(n.nPairB) +
                ") holds a negative value");
  // Field 2 is the colour code as written; the size test covers a scan that stopped before it.
  if (n.nColor == kColorUnknown)
    d.push_back("the colour code" + (r.fields.size() > 2 ? " '" + r.fields[2].text + "'" : "") +
                " is no known code (case counts): the analysis would go on with colour -1");
  return d;
}

}  // namespace

SNameReading ReadPhotoName(const std::string& fileName) {
  SNameReading r;
  // This result alone decides acceptance. The scan further down supplies the fields and the
  // wording of an error, and never overrules it.
  r.bAccepted = ParsePhotoName(fileName, &r.name);
  std::string s = fileName;
  const std::size_t cut = s.find("]-");
  // Cuts at the first "]-", so "a]-b" has the prefix "a]-" and goes on with "b". At position 0
  // there is no text before it and nothing is cut.
  if (cut != std::string::npos && cut > 0) {
    r.prefix = s.substr(0, cut + 2);
    s.erase(0, cut + 2);
  }
  const std::string broken = Scan(s, &r);
  if (r.bAccepted) {
    r.tile = ComputeTileSize(r.name.nTile, r.name.nTiles, r.name.nAreaCols, r.name.nAreaRows);
    DescribeFields(&r);
    r.doubts = Doubts(r);
  } else if (platform::Utf8ToUtf16(fileName).size() <= 9) {
    // Length comes before the break found by the scan, so a short name gets this plainer reason.
    // It is measured in UTF-16 units of the whole name, prefix and extension included.
    r.error = "too short: a photo name has more than 9 characters";
  } else if (!broken.empty()) {
    r.error = broken;
    if (fileName.rfind("]-", 0) == 0)
      r.error += " (a name that begins with \"]-\" keeps it: the prefix needs text before \"]-\")";
  } else {
    // The scan read all fields but the parser refused the name, so no position can be given.
    r.error = "not accepted by the analyser's scan";
  }
  return r;
}

// Writes the name without an extension and checks nothing; callers run CheckNameParts first. A
// negative pair value means "not given" and takes the area's size: area 0, 0, 128, 64 gives the
// pair (128,64).
std::string BuildPhotoName(const SNameParts& p) {
  const std::int32_t pairA = p.nPairA < 0 ? p.nAreaCols : p.nPairA;
  const std::int32_t pairB = p.nPairB < 0 ? p.nAreaRows : p.nPairB;
  char buf[256];
  std::snprintf(buf, sizeof buf, "(%02d-%02d)-%s-(%d, %d, %d, %d)-(%d,%d)-(%d of %d)", p.nSeq1,
                p.nSeq2, p.code.c_str(), p.nAreaX, p.nAreaY, p.nAreaCols, p.nAreaRows, pairA, pairB,
                p.nTile, p.nTiles);
  // The prefix is joined outside the buffer, so its length does not count against it.
  return (p.prefix.empty() ? std::string() : p.prefix + "]-") + buf;
}

std::string CheckNameParts(const SNameParts& p) {
  // A '-' would end the code early when read back: "R-x" would be taken as "R" and the scan would
  // break after it.
  if (p.code.empty() || p.code.find('-') != std::string::npos)
    return "would not parse: the colour code must be a non-empty text without '-'";
  // The reader cuts at the first "]-", so one inside the prefix would leave the rest of the prefix
  // in front of the name.
  if (p.prefix.find("]-") != std::string::npos)
    return "would not parse: the prefix must not contain \"]-\"";
  // The round trip holds built names to the same rules as names being explained. The extension is
  // fixed, as the parts do not carry one.
  const SNameReading r = ReadPhotoName(BuildPhotoName(p) + ".rgb48");
  if (!r.bAccepted) return "would not parse: " + r.error;
  std::string doubts;
  for (const std::string& d : r.doubts) doubts += (doubts.empty() ? "" : "; ") + d;
  // Empty means the parts are good. Otherwise the text continues a sentence that the caller begins
  // with "the name".
  return doubts.empty() ? doubts : "cannot mean a tile: " + doubts;
}

// The options write straight into *p, partly through callbacks that run during parsing, so p must
// outlive the parse. A callback runs only for an option that was given; the other parts keep the
// values they came with.
void AddNameOptions(CLI::App& app, SNameParts* p, bool areaRequired) {
  app.add_option("--prefix", p->prefix, "text written before the name, followed by \"]-\"");
  app.add_option_function<std::string>(
         "--seq",
         [p](const std::string& v) {
           int a = 0, b = 0;
           char end = 0;
           // The trailing %c catches leftovers: "1-2" converts two items, but "1-2x" converts
           // three and is refused. The limit of 99 keeps each number within the two digits the
           // name has room for.
           if (std::sscanf(v.c_str(), "%d-%d%c", &a, &b, &end) != 2 || a < 0 || a > 99 || b < 0 ||
               b > 99)
             throw CLI::ValidationError("--seq", "takes S-S, two numbers 0 to 99");
           p->nSeq1 = a;
           p->nSeq2 = b;
         },
         "the two sequence numbers, S-S (1-1)")
      ->type_name("S-S");
  app.add_option("--code", p->code, "colour code (R); see below");
  auto* area = app.add_option_function<std::vector<std::int32_t>>(
                      "--area",
                      [p](const std::vector<std::int32_t>& v) {
                        // Indexing needs no size check, because expected(4) below lets only four
                        // values through.
                        p->nAreaX = v[0];
                        p->nAreaY = v[1];
                        p->nAreaCols = v[2];
                        p->nAreaRows = v[3];
                      },
                      "the area: X,Y,COLS,ROWS (LED columns and rows of the whole area)")
                   ->delimiter(',')
                   ->expected(4)
                   ->type_name("X,Y,COLS,ROWS");
  if (areaRequired) area->required();
  app.add_option_function<std::vector<std::int32_t>>(
         "--pair",
         [p](const std::vector<std::int32_t>& v) {
           p->nPairA = v[0];
           p->nPairB = v[1];
         },
         "the pair group A,B (the area's columns and rows)")
      ->delimiter(',')
      ->expected(2)
      ->type_name("A,B");
  app.add_option_function<std::string>(
         "--tile",
         [p](const std::string& v) {
           int t = 0, n = 0;
           char end = 0;
           // Tile 5/4 is refused here already, but 5/5 passes and is left to the doubts of
           // CheckNameParts.
           if (std::sscanf(v.c_str(), "%d/%d%c", &t, &n, &end) != 2 || n < 1 || t < 1 || t > n)
             throw CLI::ValidationError("--tile", "takes T/N with 1 <= T <= N");
           p->nTile = t;
           p->nTiles = n;
         },
         "this tile T of N tiles, T/N (1/1)")
      ->type_name("T/N");
}

// The help of --code says "see below" and means this text, so a tool that offers the name options
// should show it as its footer.
std::string ColourCodesHelp() {
  return "Colour codes: R 0, G 1, B 2, Rr 3, Gr 4, Br 5, Rg 6, Gg 7, Bg 8, Rb 9, Gb 10, Bb 11,\n"
         "MR 13, MG 14, MB 15 (case counts); any other text is colour -1 (unknown).\n";
}
