// Where a forced run of ledphoto analyze writes: a fresh file beside the
// result, which replaces the result only when the run succeeded, so that
// a failing run never loses the old result.
//
// The file is named ".force-<pid>-<random>.bri", created exclusively (it
// never holds what an earlier run left under that name) and locked (flock)
// by the tool from its creation until the tool lets go of it. A file of
// that naming whose lock can be taken, and whose pid is ours or no live
// process's, was left by a batch that was killed: RemoveStaleForcedFiles
// clears it. One of a live batch keeps its lock, or its pid, while the
// child writes the new file over it.
#pragma once
#include <string>

class CForcedResult {
 public:
  CForcedResult() = default;
  CForcedResult(const CForcedResult&) = delete;
  CForcedResult& operator=(const CForcedResult&) = delete;
  // Removes the file when it was not committed.
  ~CForcedResult();
  // Creates the empty file beside bri; false with the reason.
  bool Create(const std::string& bri, std::string* pError);
  const std::string& Path() const { return m_path; }
  // Renames what the child wrote over bri; false with the reason.
  bool Commit(const std::string& bri, std::string* pError);

 private:
  std::string m_path;
  int m_fd = -1;  // holds the lock
};

// Removes what killed runs left in folder: the forced files of killed
// batches, and the temporaries of result saves whose analyser was killed
// (".bri-<pid>-....tmp", which a live save keeps locked), so that they do
// not wait for the next save in that folder. Called for a folder before
// the batch's first forced file there: a file the child wrote over ours no
// longer holds our lock.
void RemoveStaleLeftovers(const std::string& folder);
