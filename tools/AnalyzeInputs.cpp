#include "tools/AnalyzeInputs.h"

#include <glob.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

bool IsCameraExtension(const fs::path& p) {
  const std::string e = platform::ToLowerAscii(platform::ExtensionOf(p.string()));
  return e == "cr2" || e == "cr3" || e == "fit" || e == "rgb48";
}

bool HasGlobCharacters(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Photos of a folder, recursively, in name order.
void AddFolder(const fs::path& dir, std::vector<std::string>* pOut) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && IsCameraExtension(it->path())) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  pOut->insert(pOut->end(), found.begin(), found.end());
}

}  // namespace

std::vector<std::string> GatherPhotos(const std::vector<std::string>& inputs) {
  std::vector<std::string> photos;
  for (const std::string& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      AddFolder(in, &photos);
    } else if (!fs::exists(in, ec) && HasGlobCharacters(in)) {
      glob_t g{};
      if (glob(in.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) {
          if (fs::is_directory(g.gl_pathv[i], ec))
            AddFolder(g.gl_pathv[i], &photos);
          else
            photos.emplace_back(g.gl_pathv[i]);
        }
      } else {
        photos.push_back(in);
      }
      globfree(&g);
    } else {
      photos.push_back(in);
    }
  }
  // The same photo named twice is analysed once.
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& p : photos) {
    std::error_code ec;
    const std::string abs = fs::absolute(p, ec).lexically_normal().string();
    if (seen.insert(abs).second) unique.push_back(ec ? p : abs);
  }
  return unique;
}

bool ReadList(const std::string& path, std::vector<std::string>* pOut, std::string* pError) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path);
    if (!file) {
      *pError = "--list: cannot read " + path;
      return false;
    }
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') pOut->push_back(line);
  }
  return true;
}

bool ApplyShard(const std::string& shard, std::vector<std::string>* pPhotos, std::string* pError) {
  if (shard.empty()) return true;
  unsigned k = 0, n = 0;
  char end = 0;
  if (std::sscanf(shard.c_str(), "%u/%u%c", &k, &n, &end) != 2 || n == 0 || k < 1 || k > n) {
    *pError = "--shard takes K/N with 1 <= K <= N, e.g. 3/16";
    return false;
  }
  std::vector<std::string> mine;
  for (std::size_t i = k - 1; i < pPhotos->size(); i += n) mine.push_back((*pPhotos)[i]);
  *pPhotos = std::move(mine);
  return true;
}
