/*
 * Turns a tool's argument list into parsed options or an exit status, and gives the tools common
 * wording for errors and common path checks. A tool registers its options on a CLI::App, then
 * calls ParseArgs, and goes on only when that returns a negative number. Problems found later go
 * through UsageError or Failure, whose return value the tool can return directly. The validators
 * and the choice option run inside the parse, so what they reject comes out as a usage error too.
 */
#include "tools/Cli.h"

#include <filesystem>
#include <iostream>

#ifndef LEDPHOTO_VERSION
#error "LEDPHOTO_VERSION comes from the CMake project version"
#endif

namespace {

void ReportUsage(const CLI::App& app, const std::string& message) {
  std::cerr << app.get_name() << ": " << message << "\nRun '" << app.get_name()
            << " --help' for more.\n";
}

}  // namespace

std::string VersionText() { return std::string("ledphoto ") + LEDPHOTO_VERSION; }

int ParseArgs(CLI::App& app, const Args& args) {
  // The lookup avoids registering the flag twice, which CLI11 refuses with an exception.
  if (app.get_option_no_throw("--version") == nullptr) app.set_version_flag("--version", VersionText());
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // Help and version requests arrive as exceptions derived from CLI::ParseError, so their handlers
  // must stand before the general one; otherwise asking for help would end as a usage error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    ReportUsage(app, e.what());
    return kExitUsage;
  }
  return -1;
}

int UsageError(const CLI::App& app, const std::string& message) {
  ReportUsage(app, message);
  return kExitUsage;
}

int Failure(const CLI::App& app, const std::string& message) {
  std::cerr << app.get_name() << ": " << message << "\n";
  return kExitFailure;
}

void Warning(const CLI::App& app, const std::string& message) {
  std::cerr << app.get_name() << ": warning: " << message << "\n";
}

std::string FileProblem(const std::string& path) {
  // With an error code, status reports a failure through its result instead of throwing. It
  // follows symbolic links, so a link to a regular file is accepted.
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return path + ": not found";
  if (!std::filesystem::is_regular_file(st)) return path + ": not a file";
  return {};
}

CLI::Validator ExistingFile() {
  // CLI11 reads an empty string from a validator as acceptance and other text as the error
  // message, which is what FileProblem returns.
  return CLI::Validator([](std::string& path) { return FileProblem(path); }, "FILE");
}

CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        std::error_code ec;
        const auto st = std::filesystem::status(path, ec);
        if (!std::filesystem::exists(st)) return path + ": not found";
        if (!std::filesystem::is_directory(st)) return path + ": not a folder";
        return {};
      },
      "DIR");
}

CLI::Option* AddChoiceOption(CLI::App& app, const std::string& flag, std::int32_t* pIndex,
                             const std::vector<std::string>& labels,
                             const std::vector<std::string>& names, const std::string& help) {
  // *pIndex must already hold a valid index, because it selects the name shown as the default.
  std::string text = help + "; index, label or name (default " +
                     names[static_cast<std::size_t>(*pIndex)] + "):";
  for (std::size_t i = 0; i < labels.size(); ++i)
    text += "\n" + std::to_string(i) + "  " + names[i] + "  " + labels[i];
  return app
      .add_option_function<std::string>(
          flag,
          [pIndex, labels, names, flag](const std::string& v) {
            const std::int32_t i = ParseOptionChoice(v, labels, names);
            // Throwing before the assignment leaves the default in *pIndex untouched.
            if (i < 0)
              throw CLI::ValidationError(flag, "unknown choice '" + v + "' (see --help)");
            *pIndex = i;
          },
          text)
      ->type_name("CHOICE");
}
