// Scoped resource limits for tests that need an allocation or a write to
// fail. Both apply to this process and to the children it starts meanwhile.
#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace limits {

// Lowers the address-space limit to the current size plus extra bytes, so
// that one large allocation fails; restores it on leaving.
class CAddressSpaceLimit {
 public:
  explicit CAddressSpaceLimit(std::size_t extra) {
    getrlimit(RLIMIT_AS, &m_old);
    std::ifstream status("/proc/self/status");
    std::size_t kb = 0;
    for (std::string key; status >> key;) {
      if (key == "VmSize:") {
        status >> kb;
        break;
      }
    }
    rlimit low = m_old;
    low.rlim_cur = kb * 1024 + extra;
    m_ok = kb > 0 && setrlimit(RLIMIT_AS, &low) == 0;
  }
  ~CAddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_old); }
  bool ok() const { return m_ok; }

 private:
  rlimit m_old{};
  bool m_ok = false;
};

// Limits the size of files this process (and its children) may write; a
// larger write then fails instead of raising SIGXFSZ.
class CFileSizeLimit {
 public:
  explicit CFileSizeLimit(rlim_t bytes) {
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit low = m_old;
    low.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~CFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }
  bool ok() const { return m_ok; }

 private:
  rlimit m_old{};
  sighandler_t m_oldHandler;
  bool m_ok = false;
};

}  // namespace limits
