// The command-line glue every ledphoto tool shares: one parse, one version
// line, one error style on standard error, one set of exit statuses.
//
//   CLI::App app{"What the tool does.", "ledphoto NAME"};
//   app.add_option("--mode", mode, "...")->check(CLI::Range(0, 2));
//   if (int status = ParseArgs(app, args); status >= 0) return status;
//   ... run ...
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Tools.h"

// Exit statuses shared by every tool; analyze adds its own above these.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the tool ran and failed
constexpr int kExitUsage = 2;    // the arguments were refused; nothing was done

// "ledphoto 0.1.0", the build's project version.
std::string VersionText();

// Parses args for app (named "ledphoto NAME"); adds --version when the app
// has none. Returns -1 when the tool should run, otherwise the exit status
// to return: 0 after --help (help on standard output) or --version, 2 after
// a usage error, reported as "ledphoto NAME: MESSAGE" and
// "Run 'ledphoto NAME --help' for more." on standard error.
int ParseArgs(CLI::App& app, const Args& args);

// A usage error found after parsing (two options that exclude each other,
// say), reported in ParseArgs' style. Returns kExitUsage.
int UsageError(const CLI::App& app, const std::string& message);
// "ledphoto NAME: MESSAGE" on standard error. Returns kExitFailure.
int Failure(const CLI::App& app, const std::string& message);
// "ledphoto NAME: warning: MESSAGE" on standard error.
void Warning(const CLI::App& app, const std::string& message);

// Empty when path names an existing regular file, else "PATH: not found"
// or "PATH: not a file".
std::string FileProblem(const std::string& path);
// Checks that a path names an existing regular file: "not found" when
// nothing is there, "not a file" for a folder, pipe or device (a pipe
// would be waited on).
CLI::Validator ExistingFile();
// Checks that a path names an existing folder ("not found" / "not a folder").
CLI::Validator ExistingFolder();

// An option whose value is one choice of an option list: its index, its
// label or its enumerator name, as ParseOptionChoice takes it. *pIndex gets
// the index; the help lists the choices.
CLI::Option* AddChoiceOption(CLI::App& app, const std::string& flag, std::int32_t* pIndex,
                             const std::vector<std::string>& labels,
                             const std::vector<std::string>& names, const std::string& help);
