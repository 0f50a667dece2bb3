#include "tools/ForcedResult.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr char kPrefix[] = ".force-";
constexpr char kSuffix[] = ".bri";
// The result save's temporaries (caldata's naming).
constexpr char kSavePrefix[] = ".bri-";
constexpr char kSaveSuffix[] = ".tmp";

// The pid of a name "<prefix><pid>-...<suffix>", 0 for any other name.
pid_t NamedPid(const char* name, const char* prefix, const char* suffix) {
  const std::size_t n = std::strlen(name), pre = std::strlen(prefix), suf = std::strlen(suffix);
  if (n <= pre + suf || std::strncmp(name, prefix, pre) != 0 ||
      std::strcmp(name + n - suf, suffix) != 0) {
    return 0;
  }
  long long pid = 0;
  std::size_t i = pre;
  for (; i < n && name[i] >= '0' && name[i] <= '9' && pid <= INT32_MAX; ++i)
    pid = pid * 10 + (name[i] - '0');
  return i > pre && name[i] == '-' && pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// A pid no process of ours could still own a forced file under: ours (we
// never leave one to a later batch) or one no live process has.
bool PidGone(pid_t pid) { return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH); }

// Whether the name is one a killed run of ours may have left: a forced file
// of a gone pid, or a save's temporary. Only one whose lock nobody holds is
// removed.
bool Stale(const char* name) {
  const pid_t forced = NamedPid(name, kPrefix, kSuffix);
  return (forced != 0 && PidGone(forced)) || NamedPid(name, kSavePrefix, kSaveSuffix) != 0;
}

}  // namespace

CForcedResult::~CForcedResult() {
  if (!m_path.empty()) unlink(m_path.c_str());
  if (m_fd >= 0) close(m_fd);
}

bool CForcedResult::Create(const std::string& bri, std::string* pError) {
  const std::filesystem::path folder = std::filesystem::path(bri).parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) break;
    char name[64];
    std::snprintf(name, sizeof name, "%s%d-%016llx%s", kPrefix, static_cast<int>(getpid()), r,
                  kSuffix);
    const std::string path = (folder / name).string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    m_path = path;
    m_fd = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    break;
  }
  *pError = "cannot create the forced run's file beside " + bri + ": " + std::strerror(errno);
  return false;
}

bool CForcedResult::Commit(const std::string& bri, std::string* pError) {
  if (rename(m_path.c_str(), bri.c_str()) != 0) {
    *pError = "cannot replace " + bri + ": " + std::strerror(errno);
    return false;
  }
  m_path.clear();
  return true;
}

void RemoveStaleLeftovers(const std::string& folder) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    if (!Stale(e->d_name)) continue;
    const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dirFd, e->d_name, 0);
    if (fd >= 0) close(fd);
  }
  closedir(dir);
}
