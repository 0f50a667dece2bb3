/*
 * Turns photos, folders and patterns, and the lines of a list, into an ordered list of photo
 * paths, and can cut such a list down to one shard. GatherPhotos expands its inputs in the order
 * given and drops repeats; folders go through AddFolder, which tallies what it passes over in the
 * SSkippedFiles that SkipNotes puts into sentences. ReadList and ApplyShard work on the caller's
 * vector and report failure by false and a text in *pError. Shards of separate runs fit together
 * only if each run starts from the same list in the same order.
 */
#include "tools/AnalyzeInputs.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "platform/Platform.h"
#include "tools/AnalyzeChecks.h"

namespace fs = std::filesystem;

namespace {

std::string LowerExtension(const fs::path& p) {
  return platform::ToLowerAscii(platform::ExtensionOf(p.string()));
}

// The comparison ignores letter case, so IMG.CR2 and x.FIT are both gathered rather than counted
// as skipped.
bool IsCameraExtension(const fs::path& p) {
  const std::string e = LowerExtension(p);
  return e == "cr2" || e == "cr3" || e == "fit" || e == "rgb48";
}

void CountSkipped(const fs::path& p, SSkippedFiles* pSkipped) {
  const std::string e = LowerExtension(p);
  if (e == "fits" || e == "fts")
    ++pSkipped->nFits;
  else if (e == "tif" || e == "tiff" || e == "png")
    ++pSkipped->nConvert;
  else
    ++pSkipped->nOther;
}

bool HasGlobCharacters(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Photos of a folder, recursively, in name order; what is passed over is
// counted. Links to folders are not followed, so a loop cannot hold the walk.
void AddFolder(const fs::path& dir, std::vector<std::string>* pOut, SSkippedFiles* pSkipped) {
  // Collected apart from *pOut, so that the sort orders this folder's photos alone and leaves
  // those of earlier inputs in place; the walk itself promises no order.
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ecEntry;
    // symlink_status looks at the link itself, so a link to a folder matches no branch and is not
    // counted, while a link to a regular file passes the tests below, which follow it.
    if (fs::is_directory(it->symlink_status(ecEntry))) {
      // The walk passes over a folder it may not enter without a word.
      if (access(it->path().c_str(), R_OK | X_OK) != 0) ++pSkipped->nUnreadable;
    } else if (it->is_regular_file(ecEntry) && IsCameraExtension(it->path())) {
      found.push_back(it->path().string());
    } else if (it->is_regular_file(ecEntry)) {
      CountSkipped(it->path(), pSkipped);
    }
  }
  // An error ends the loop, but the photos found up to then are still handed over.
  if (ec) pSkipped->stops.push_back(dir.string() + ": " + ec.message());
  std::sort(found.begin(), found.end());
  pOut->insert(pOut->end(), found.begin(), found.end());
}

std::string Files(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? " file" : " files");
}

}  // namespace

std::vector<std::string> GatherPhotos(const std::vector<std::string>& inputs,
                                      SSkippedFiles* pSkipped) {
  SSkippedFiles ignored;
  if (pSkipped == nullptr) pSkipped = &ignored;
  std::vector<std::string> photos;
  for (const std::string& in : inputs) {
    std::error_code ec;
    if (fs::is_directory(in, ec)) {
      AddFolder(in, &photos, pSkipped);
    } else if (!fs::exists(in, ec) && HasGlobCharacters(in)) {
      glob_t g{};
      if (glob(in.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) {
          if (fs::is_directory(g.gl_pathv[i], ec))
            AddFolder(g.gl_pathv[i], &photos, pSkipped);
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
    // The key is the absolute, normalised text: ./a.cr2 and b/../a.cr2 give one photo, the first
    // mention keeping its place. Links are not resolved, so a link and its target stay two.
    const std::string abs = fs::absolute(p, ec).lexically_normal().string();
    if (seen.insert(abs).second) unique.push_back(ec ? p : abs);
  }
  return unique;
}

std::vector<std::string> SkipNotes(const SSkippedFiles& s, bool bWithOther) {
  std::vector<std::string> notes;
  if (s.nFits)
    notes.push_back(Files(s.nFits, "'.fits'/'.fts'") +
                    " skipped: FITS photos are read as '.fit' (lower case); rename them");
  if (s.nConvert)
    notes.push_back(Files(s.nConvert, "TIFF/PNG") + " skipped: not a camera format; the analyser "
                    "reads " + AcceptedExtensions() + ". Convert them: ledphoto convert PHOTO --out "
                    "DIR --area X,Y,COLS,ROWS (see ledphoto convert --help)");
  if (s.nUnreadable)
    notes.push_back(std::to_string(s.nUnreadable) +
                    (s.nUnreadable == 1 ? " folder" : " folders") + " not searched: not readable");
  for (const std::string& stop : s.stops) notes.push_back("the search stopped early in " + stop);
  if (bWithOther && s.nOther)
    notes.push_back(Files(s.nOther, "other") + " skipped: not a photo");
  return notes;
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
    // getline leaves the carriage return of a CRLF line end, which would otherwise become part of
    // the photo's name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') pOut->push_back(line);
  }
  return true;
}

bool ApplyShard(const std::string& shard, std::vector<std::string>* pPhotos, std::string* pError) {
  if (shard.empty()) return true;
  unsigned k = 0, n = 0;
  char end = 0;
  // The trailing %c catches text after N: "3/16" converts two values, "3/16x" three and is
  // refused.
  if (std::sscanf(shard.c_str(), "%u/%u%c", &k, &n, &end) != 2 || n == 0 || k < 1 || k > n) {
    *pError = "--shard takes K/N with 1 <= K <= N, e.g. 3/16";
    return false;
  }
  std::vector<std::string> mine;
  // With 2/3 and seven photos, i takes 1 and 4, so the second and fifth stay. A K beyond the end
  // of a short list leaves it empty, which is still a success.
  for (std::size_t i = k - 1; i < pPhotos->size(); i += n) mine.push_back((*pPhotos)[i]);
  *pPhotos = std::move(mine);
  return true;
}
