// SPDX-License-Identifier: MIT
#include "workbench/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::workbench {
namespace {

// Feeds ParseCommandLine a table of argument lists and checks the action it returns. Each row is
// one test named after its first field, and the action decides what else is compared: library and
// files for a run, a piece of the message for an error, and nothing more for help or version. The
// lists leave out the program's name, so an empty list is a start without arguments.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    CommandAction action;
    std::string library;
    std::vector<std::string> files;
    std::string error; // a part of the line
};

class CommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, Parses) {
    const LineCase& c = GetParam();
    CommandLine line;
    std::string error;
    EXPECT_EQ(ParseCommandLine(c.args, line, error), c.action);
    // Only a run uses the library and the files, so the other rows leave those fields empty and
    // unchecked.
    if (c.action == CommandAction::Run) {
        EXPECT_EQ(line.Library, c.library);
        EXPECT_EQ(line.Files, c.files);
    }
    if (c.action == CommandAction::Error) {
        // A substring is enough, so the wording around it may change; the streamed text shows the
        // whole message on failure.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

using A = CommandAction;
// GoogleTest builds test names from the last argument, so each row's name must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        LineCase{"Nothing", {}, A::Run, "", {}, ""},
        LineCase{
            "ThreeFiles", {"p.png", "t.png", "a.png"}, A::Run, "", {"p.png", "t.png", "a.png"}, ""},
        LineCase{
            "LibraryBeforeFiles", {"--library", "x.so", "p.jpg"}, A::Run, "x.so", {"p.jpg"}, ""},
        LineCase{
            "LibraryWithEquals", {"p.jpg", "--library=/l/y.so"}, A::Run, "/l/y.so", {"p.jpg"}, ""},
        LineCase{"DashDashEndsOptions", {"--", "--help"}, A::Run, "", {"--help"}, ""},
        LineCase{"HelpWinsOverFiles", {"p.png", "--help"}, A::Help, "", {}, ""},
        LineCase{"Version", {"--version"}, A::Version, "", {}, ""},
        LineCase{"FourFiles", {"a", "b", "c", "d"}, A::Error, "", {}, "too many files: d"},
        LineCase{"LibraryWithoutPath", {"p.png", "--library"}, A::Error, "", {}, "--library"},
        LineCase{"LibraryEmpty", {"--library="}, A::Error, "", {}, "--library"},
        LineCase{"UnknownOption", {"--zoom", "2"}, A::Error, "", {}, "unknown option --zoom"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace velorin::workbench
