// What ledphoto analyze is asked to analyse: photos, folders, patterns, a
// list file and a shard of them.
#pragma once
#include <string>
#include <vector>

// Photos, folders (searched recursively by the camera extensions, in name
// order) and patterns into photo paths, each photo once; a pattern without
// a match stays as written, so that its photo fails as not found.
std::vector<std::string> GatherPhotos(const std::vector<std::string>& inputs);
// Photo paths from a list file, one a line; blank lines and lines starting
// with '#' are skipped; "-" reads standard input.
bool ReadList(const std::string& path, std::vector<std::string>* pOut, std::string* pError);
// K/N: keeps every N-th photo starting with the K-th (1-based); an empty
// text keeps them all.
bool ApplyShard(const std::string& shard, std::vector<std::string>* pPhotos, std::string* pError);
