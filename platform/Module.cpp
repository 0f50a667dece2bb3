#include "platform/Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Platform.h"

namespace platform {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData = __BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;

// Why the loader must not be given the open file, or empty. The loader maps
// each loadable segment from the file as its header says; a part past the
// file's end maps all the same and faults with SIGBUS when touched, so a
// cut module would end the process instead of failing to open. What the
// loader refuses before mapping (no ELF header, another class or byte
// order) is left to its own message.
std::string CheckElfExtent(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return {};
  // The loader would block on a pipe with no writer.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  Ehdr eh{};
  if (pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) ||
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kNativeClass ||
      eh.e_ident[EI_DATA] != kNativeData) {
    return {};
  }
  if (eh.e_phentsize != sizeof(Phdr)) {
    return "its program header entries are " + std::to_string(eh.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Phdr));
  }
  const std::uint64_t tableSize = std::uint64_t{eh.e_phnum} * sizeof(Phdr);
  const std::string ofFile = " reaches past the end of the " + std::to_string(size) + "-byte file";
  if (eh.e_phoff > size || size - eh.e_phoff < tableSize) {
    return "its program header table (" + std::to_string(tableSize) + " bytes from byte " +
           std::to_string(eh.e_phoff) + ")" + ofFile;
  }
  std::vector<Phdr> table(eh.e_phnum);
  if (pread(fd, table.data(), tableSize, static_cast<off_t>(eh.e_phoff)) !=
      static_cast<ssize_t>(tableSize)) {
    return "its program header table cannot be read";
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Phdr& ph = table[i];
    // Written so that no sum of the header's numbers can overflow.
    if (ph.p_type == PT_LOAD && (ph.p_offset > size || size - ph.p_offset < ph.p_filesz)) {
      return "its loadable segment " + std::to_string(i) + " (" + std::to_string(ph.p_filesz) +
             " bytes from byte " + std::to_string(ph.p_offset) + ")" + ofFile;
    }
  }
  return {};
}

// Why path must not be opened as a module, or empty.
std::string CheckModuleFile(const std::string& path) {
  // A name without its folder would be looked for along the library path,
  // and a relative one in the current folder: neither is ours for sure.
  if (path.empty() || path[0] != '/') {
    return GetModuleDirectory().empty()
               ? "the program's own folder is unknown (/proc/self/exe cannot be read), and a "
                 "module is opened by its full path only"
               : "a module is opened by its full path only";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};  // the loader names the reason
  std::string why = CheckElfExtent(fd);
  close(fd);
  return why;
}

void* Find(const std::string& path, const char* symbol, EBinding binding, std::string* pWhy) {
  *pWhy = CheckModuleFile(path);
  if (!pWhy->empty()) return nullptr;
  // Local, so that the module's own copies of our code never answer for
  // the program's; opening the same path again hands back the same module.
  const int bind = binding == EBinding::AtOpen ? RTLD_NOW : RTLD_LAZY;
  void* module = dlopen(path.c_str(), bind | RTLD_LOCAL);
  if (module == nullptr) {
    const char* err = dlerror();
    *pWhy = err != nullptr ? err : "cannot open the module";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, symbol);
  if (address == nullptr) {
    *pWhy = std::string("no symbol ") + symbol;
    dlclose(module);
  }
  return address;
}

}  // namespace

void* FindModuleSymbol(const std::string& path, const char* symbol, const char* what,
                       EBinding binding) {
  std::string why;
  void* address = Find(path, symbol, binding, &why);
  if (address == nullptr) {
    std::fprintf(stderr, "ledphoto: cannot load the %s %s: %s\n", what, path.c_str(), why.c_str());
  }
  return address;
}

}  // namespace platform
