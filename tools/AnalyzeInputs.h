// What ledphoto analyze is asked to analyse: photos, folders, patterns, a
// list file and a shard of them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// What the folder walks passed over, counted so that a batch can say why
// it holds fewer photos than the folders hold files.
struct SSkippedFiles {
  std::size_t nFits = 0;       // .fits, .fts: FITS photos are read as .fit
  std::size_t nConvert = 0;    // .tif, .tiff, .png: not a camera format
  std::size_t nOther = 0;      // any other file
  std::size_t nUnreadable = 0;  // folders the walk could not enter
  std::vector<std::string> stops;  // walks an error cut short, with the error
};

// Photos, folders (searched recursively by the camera extensions, in name
// order) and patterns into photo paths, each photo once; a pattern without
// a match stays as written, so that its photo fails as not found. What the
// walks passed over goes into *pSkipped when given.
std::vector<std::string> GatherPhotos(const std::vector<std::string>& inputs,
                                      SSkippedFiles* pSkipped = nullptr);
// The skipped files in sentences, with the advice the direct check gives
// for photos of another spelling or format, and the folders not searched;
// the other files only bWithOther.
std::vector<std::string> SkipNotes(const SSkippedFiles& skipped, bool bWithOther);
// Photo paths from a list file, one a line; blank lines and lines starting
// with '#' are skipped; "-" reads standard input.
bool ReadList(const std::string& path, std::vector<std::string>* pOut, std::string* pError);
// K/N: keeps every N-th photo starting with the K-th (1-based); an empty
// text keeps them all.
bool ApplyShard(const std::string& shard, std::vector<std::string>* pPhotos, std::string* pError);
