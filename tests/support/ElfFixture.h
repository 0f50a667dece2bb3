// Damaged copies of a real shared module for the module-loading tests: the
// places in its file that the loader maps, and the header fields that say
// where they are.
#pragma once
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

// The ELF header at the start of a module's bytes.
inline Ehdr ElfHeader(const std::string& bytes) {
  Ehdr eh{};
  std::memcpy(&eh, bytes.data(), sizeof eh);
  return eh;
}

inline void SetElfHeader(std::string* pBytes, const Ehdr& eh) {
  std::memcpy(pBytes->data(), &eh, sizeof eh);
}

// Entry i of the program header table.
inline Phdr ProgramHeader(const std::string& bytes, std::size_t i) {
  Phdr ph{};
  std::memcpy(&ph, bytes.data() + ElfHeader(bytes).e_phoff + i * sizeof ph, sizeof ph);
  return ph;
}

inline void SetProgramHeader(std::string* pBytes, std::size_t i, const Phdr& ph) {
  std::memcpy(pBytes->data() + ElfHeader(*pBytes).e_phoff + i * sizeof ph, &ph, sizeof ph);
}

// The indices of the loadable segments, in table order.
inline std::vector<std::size_t> LoadSegments(const std::string& bytes) {
  std::vector<std::size_t> loads;
  for (std::size_t i = 0; i < ElfHeader(bytes).e_phnum; ++i) {
    if (ProgramHeader(bytes, i).p_type == PT_LOAD) loads.push_back(i);
  }
  return loads;
}

// The byte halfway through the module's code: a file cut there maps its
// code, data and dynamic section, and the pages past the cut fault.
inline std::size_t MiddleOfCode(const std::string& bytes) {
  for (std::size_t i : LoadSegments(bytes)) {
    const Phdr ph = ProgramHeader(bytes, i);
    if ((ph.p_flags & PF_X) != 0) return ph.p_offset + ph.p_filesz / 2;
  }
  return 0;
}

// The byte just after the program header table.
inline std::size_t EndOfProgramHeaders(const std::string& bytes) {
  const Ehdr eh = ElfHeader(bytes);
  return eh.e_phoff + std::size_t{eh.e_phnum} * eh.e_phentsize;
}

}  // namespace testsupport
