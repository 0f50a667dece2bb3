// Shared modules opened at run time, for the parts of the analyser that
// need large libraries only some runs use.
#pragma once
#include <string>

namespace platform {

// The address of symbol in the shared module at path, opened once and kept
// loaded for the rest of the process (objects it made may live until the
// end). Null when the module cannot be opened or lacks the symbol; *pWhy
// then says why.
void* FindModuleSymbol(const std::string& path, const char* symbol, std::string* pWhy);

}  // namespace platform
