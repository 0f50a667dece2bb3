// ledphoto command: writes an SAnalyzeCommand block.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "imageprocess/ProcessState.h"
#include "platform/Platform.h"
#include "tools/Tools.h"

std::int32_t ParseOptionChoice(const std::string& text, const std::vector<std::string>& labels,
                               const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (text == labels[i] || text == names[i]) return static_cast<std::int32_t>(i);
  }
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 4) {
    std::int32_t i = std::stoi(text);
    if (i < static_cast<std::int32_t>(labels.size())) return i;
  }
  return -1;
}

namespace {

bool ParseInt(const std::string& s, long long lo, long long hi, long long* pOut) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(s, &used, 0);
    if (used != s.size() || v < lo || v > hi) return false;
    *pOut = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool TakeBlockOption(const Args& args, std::size_t& i, SBlockOptions* pOpt, std::string* pError) {
  const std::string& a = args[i];
  static const char* kKeys[] = {"--photo", "--bri", "--mode", "--steps", "--boundary", "--method", "--channel"};
  bool known = false;
  for (const char* k : kKeys) known = known || a == k;
  if (!known) return false;
  if (i + 1 >= args.size()) {
    *pError = a + " needs a value";
    return true;
  }
  const std::string& v = args[i + 1];
  i += 2;
  long long n = 0;
  if (a == "--photo") {
    pOpt->photo = v;
  } else if (a == "--bri") {
    pOpt->bri = v;
  } else if (a == "--mode") {
    if (!ParseInt(v, INT32_MIN, INT32_MAX, &n)) *pError = "--mode takes a number";
    pOpt->nMode = static_cast<std::int32_t>(n);
  } else if (a == "--steps") {
    if (!ParseInt(v, 0, UINT32_MAX, &n)) *pError = "--steps takes a number (0 for the default 63)";
    pOpt->dwSteps = static_cast<std::uint32_t>(n);
  } else {
    const COptionList list = a == "--boundary" ? opt::MakeBoundaryList()
                             : a == "--method" ? opt::MakeMethodList()
                                               : opt::MakeChannelList();
    const auto& names = a == "--boundary" ? opt::kBoundaryNames
                        : a == "--method" ? opt::kMethodNames
                                          : opt::kChannelNames;
    std::int32_t c = ParseOptionChoice(v, list.pLabels, names);
    if (c < 0) *pError = "unknown choice '" + v + "' for " + a + " (see --help)";
    (a == "--boundary" ? pOpt->nBoundary : a == "--method" ? pOpt->nMethod : pOpt->nChannel) = c;
  }
  return true;
}

std::string BlockPathError(const SBlockOptions& o) {
  if (platform::Utf8ToUtf16(o.photo).size() < kPathUnits &&
      platform::Utf8ToUtf16(o.bri).size() < kPathUnits)
    return std::string();
  return "a path is longer than the command block's " + std::to_string(kPathUnits - 1) + " units";
}

std::array<std::uint8_t, kCommandBlockSize> BuildBlock(const SBlockOptions& o) {
  return BuildCommandBlock(platform::Utf8ToUtf16(o.photo), platform::Utf8ToUtf16(o.bri), o.nMode,
                           o.dwSteps, o.nBoundary, o.nMethod, o.nChannel);
}

std::string BlockOptionsHelp() {
  std::string s =
      "  --photo PATH      the photograph\n"
      "  --bri PATH        the result file\n"
      "  --mode N          0 one spot per LED; 1, 2 two spots on the cell's diagonal\n"
      "                    (1 upper-left/lower-right, 2 upper-right/lower-left)\n"
      "  --steps N         step flags; 0 means 63; add 65536 for the colour pass\n";
  const struct {
    const char* flag;
    COptionList list;
    const std::vector<std::string>* names;
  } lists[] = {{"--boundary", opt::MakeBoundaryList(), &opt::kBoundaryNames},
               {"--method", opt::MakeMethodList(), &opt::kMethodNames},
               {"--channel", opt::MakeChannelList(), &opt::kChannelNames}};
  for (const auto& l : lists) {
    s += std::string("  ") + l.flag + " CHOICE (index, label or name; default " +
         (*l.names)[l.list.nCurrent] + ")\n";
    for (std::size_t i = 0; i < l.list.pLabels.size(); ++i) {
      s += "      " + std::to_string(i) + "  " + (*l.names)[i] + "  " + l.list.pLabels[i] + "\n";
    }
  }
  return s;
}

int RunCommandTool(const Args& args) {
  SBlockOptions o;
  std::string out;
  for (std::size_t i = 0; i < args.size();) {
    std::string err;
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << "usage: ledphoto command [options] [-o FILE]\n"
                   "Writes a command block for ledphoto-analyze to standard output or FILE.\n\n"
                << BlockOptionsHelp() << "  -o FILE           write to FILE\n";
      return 0;
    }
    if (TakeBlockOption(args, i, &o, &err)) {
      if (!err.empty()) {
        std::cerr << "ledphoto command: " << err << "\n";
        return 2;
      }
      continue;
    }
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) {
        std::cerr << "ledphoto command: -o needs a value\n";
        return 2;
      }
      out = args[i + 1];
      i += 2;
      continue;
    }
    std::cerr << "ledphoto command: unknown argument '" << args[i] << "' (see --help)\n";
    return 2;
  }
  const std::string err = BlockPathError(o);
  if (!err.empty()) {
    std::cerr << "ledphoto command: " << err << "\n";
    return 2;
  }
  const auto block = BuildBlock(o);
  if (out.empty()) {
    std::cout.write(reinterpret_cast<const char*>(block.data()), block.size());
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(block.data()), block.size());
  f.close();
  if (!f) {
    std::cerr << "ledphoto command: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
