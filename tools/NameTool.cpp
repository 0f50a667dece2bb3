// ledphoto name: explains a photo name field by field, or builds one.
#include <cstdio>
#include <iostream>

#include "platform/Platform.h"
#include "tools/Cli.h"
#include "tools/PhotoNameGrammar.h"
#include "tools/Tools.h"

namespace {

const char kNameHelp[] =
    "Explains the photo name the analyser parses, field by field, or says where it\n"
    "breaks; with --area instead of a NAME it builds a valid name.\n\n"
    "  [prefix]-(SS-SS)-CODE-(areaX, areaY, areaCols, areaRows)-(pairA,pairB)-(T of N).ext\n\n"
    "A prefix ending in \"]-\" is cut off first (not when the name starts with \"]-\").\n"
    "A blank matches any white space, or none. The area's columns and rows are shared\n"
    "out over side x side tiles (side: the square root of N, rounded), and tile T\n"
    "(counted row by row from 1) gets its share: that is the LED grid the analyser\n"
    "looks for. A name the analyser reads but that cannot mean a tile (tile T beyond\n"
    "N or outside the side x side arrangement, tiles smaller than one LED, a negative\n"
    "value, an unknown colour code) is explained with a warning for each and not\n"
    "accepted, as the builder does not make it. Examples:\n"
    "  ledphoto name '(01-02)-R-(0, 0, 128, 64)-(64,32)-(3 of 4).cr2'\n"
    "  ledphoto name --area 0,0,128,64 --tile 3/4 --seq 1-2 --ext cr2";

// Prints the reading of one name and turns it into the exit status: success only for a name that
// was accepted and raised no doubts. Folders in path are dropped first, since only the file name
// is parsed.
int Explain(const std::string& path) {
  const std::string file = platform::FileNameOf(path);
  const SNameReading r = ReadPhotoName(file);
  std::cout << "name:   " << file << "\n";
  if (!r.prefix.empty()) std::cout << "prefix: " << r.prefix << " (cut off)\n";
  // Fields are listed before acceptance is checked, so a broken name still shows what was read up
  // to the break. Their meanings are printed only for an accepted name, because ReadPhotoName
  // fills them in only then.
  for (const SNameField& f : r.fields)
    std::cout << "  " << f.label << std::string(24 - std::min<std::size_t>(f.label.size(), 23), ' ')
              << "'" << f.text << "'" << (r.bAccepted ? " = " + f.value : std::string()) << "\n";
  if (!r.bAccepted) {
    std::cout << "not accepted: " << r.error << "\n";
    return kExitFailure;
  }
  std::cout << "tile:   " << r.tile.nTileCols << " x " << r.tile.nTileRows
            << " LEDs (the grid the analyser looks for)\n";
  for (const std::string& d : r.doubts) std::cout << "warning: " << d << "\n";
  // The analyser takes such a name, but on a grid that is not the photo's;
  // the builder does not make it.
  if (!r.doubts.empty()) {
    std::cout << "not accepted: the analyser reads this name, but it cannot mean a tile of the "
                 "wall (ledphoto name --area ... builds one that does)\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// Explains when NAME is given and builds otherwise. The two modes exclude each other.
int RunNameTool(const Args& args) {
  CLI::App app{kNameHelp, "ledphoto name"};
  std::string name, ext = "rgb48";
  SNameParts parts;
  auto* named = app.add_option("NAME", name, "a photo name or path to explain");
  // The area is not marked required here, since explaining a NAME does without it; the building
  // path checks for it below.
  AddNameOptions(app, &parts, false);
  app.add_option("--ext", ext, "extension of a built name (rgb48)");
  // Must come after AddNameOptions, which registers --area; get_option throws for an option that
  // does not exist yet.
  named->excludes(app.get_option("--area"));
  app.footer(ColourCodesHelp());
  // A negative status means the arguments were read and the run goes on.
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  if (!name.empty()) return Explain(name);
  if (app.get_option("--area")->count() == 0)
    return UsageError(app, "needs a NAME to explain, or --area to build one");
  // The parts are built into a name and read back before anything is printed, so a name with a
  // problem gives a usage error and no output.
  const std::string problem = CheckNameParts(parts);
  if (!problem.empty()) return UsageError(app, "the name " + problem);
  // The dot is added here, so --ext takes "cr2" without one; an empty extension leaves the dot out
  // too.
  std::cout << BuildPhotoName(parts) << (ext.empty() ? "" : "." + ext) << "\n";
  return kExitOk;
}
