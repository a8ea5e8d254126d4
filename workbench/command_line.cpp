// SPDX-License-Identifier: MIT
#include "workbench/command_line.h"

namespace velorin::workbench {

namespace {

// Reads the workbench's arguments from left to right into a library path and a short list of
// files, and builds the help and version texts. The first help, version or faulty argument ends
// the pass, so whatever follows it is not looked at. Nothing is printed here: the returned action
// tells the caller what to do, and error is set only along with the Error action.
constexpr std::size_t kMaxFiles = 3;
constexpr std::string_view kLibraryOption = "--library";

} // namespace

CommandAction ParseCommandLine(std::span<const std::string> args, CommandLine& line,
                               std::string& error) {
    // Clears what an earlier parse left. After an early return, line holds just what was read up
    // to that point.
    line = {};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as files, and after "--" so does everything else,
        // even "--help".
        if (optionsEnded || arg.empty() || arg == "-" || arg[0] != '-') {
            if (line.Files.size() == kMaxFiles) {
                error = "too many files: " + arg + " (at most PICTURE TRIMAP ALPHA)";
                return CommandAction::Error;
            }
            line.Files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return CommandAction::Help;
        } else if (arg == "--version") {
            return CommandAction::Version;
        } else if (arg == kLibraryOption || arg.starts_with("--library=")) {
            std::string value;
            if (arg == kLibraryOption) {
                if (i + 1 == args.size()) {
                    error = "--library needs a PATH";
                    return CommandAction::Error;
                }
                // Takes the next argument whatever it looks like, so "--library --help" names a
                // file called --help. Advancing i keeps it from being read again as an argument of
                // its own.
                value = args[++i];
            } else {
                // The name has 9 characters and the equals sign one more, so "--library=a.so" is
                // cut at 10 and leaves "a.so".
                value = arg.substr(kLibraryOption.size() + 1);
            }
            // Catches an empty value in both spellings, so an empty Library after a Run means that
            // the option was not given.
            if (value.empty()) {
                error = "--library needs a PATH";
                return CommandAction::Error;
            }
            // When the option is repeated, the last one wins.
            line.Library = value;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return CommandAction::Error;
        }
    }
    return CommandAction::Run;
}

std::string UsageText() {
    return std::string("用法: ") + kProgramName +
           " [--library PATH] [PICTURE [TRIMAP [ALPHA]]]\n"
           "\n"
           "Velorin 工作台：打开图像，绘制或载入三分图，处理并与真值比较。\n"
           "\n"
           "  PICTURE          要打开的图像（Qt 能读取的任何格式）\n"
           "  TRIMAP           三分图：0 背景，255 前景，其余为未知\n"
           "  ALPHA            真值 Alpha：每次处理后显示 SAD、MSE、Grad、Conn\n"
           "  --library PATH   用这个含 AlphaMatting 的算法库处理（默认：程序旁的 libVelorin.so）\n"
           "  --help           显示本说明并退出\n"
           "  --version        显示版本并退出\n";
}

std::string VersionText() {
    return std::string(kProgramName) + " " VELORIN_PROJECT_VERSION "\n";
}

} // namespace velorin::workbench
