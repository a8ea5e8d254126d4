// SPDX-License-Identifier: MIT
// The workbench's command line: velorin-workbench [--library PATH] [PICTURE [TRIMAP [ALPHA]]].
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velorin::workbench {

inline constexpr const char* kProgramName = "velorin-workbench";

struct CommandLine {
    std::string Library;            // empty: the library beside the program
    std::vector<std::string> Files; // picture, then trimap, then ground-truth alpha
};

enum class CommandAction { Run, Help, Version, Error };

// args without the program name. On Error, error is one line without the program name.
CommandAction ParseCommandLine(std::span<const std::string> args, CommandLine& line,
                               std::string& error);

// The --help text, the --version line (each ends with a newline).
std::string UsageText();
std::string VersionText();

} // namespace velorin::workbench
