// Shared modules opened at run time, for the parts of the analyser that
// need large libraries only some runs use.
#pragma once
#include <string>

#include "platform/Result.h"

// A module is missing, cut short, not named by its full path, not a shared
// module this program can load, or lacks the symbol asked for; the reason
// goes to standard error.
inline constexpr HRESULT E_PLUGIN_MODULE = static_cast<HRESULT>(0xE0830012u);

namespace platform {

// When a module's functions are bound to the libraries it needs: all as it
// is opened, so that a missing one fails the opening, or each at its first
// call, as a program's own libraries are; the cheaper for a module that
// brings large libraries of which a run calls only a few functions.
enum class EBinding { AtOpen, AtFirstCall };

// The address of symbol in the shared module at path, opened once and kept
// loaded for the rest of the process (objects it made may live until the
// end). Null, with one line on standard error ("ledphoto: cannot load the
// WHAT PATH: WHY"), when path is not absolute (a bare or relative name would
// be searched for), is not a regular file, is an ELF file of this machine
// whose program header table or some loadable segment reaches past the
// file's end (it would map and then fault), cannot be opened, or lacks the
// symbol.
void* FindModuleSymbol(const std::string& path, const char* symbol, const char* what,
                       EBinding binding);

}  // namespace platform
