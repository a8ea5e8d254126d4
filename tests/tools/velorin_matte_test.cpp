// SPDX-License-Identifier: MIT
// velorin-matte as a process, with the stand-in library (unknown pixel = red byte + p1 * p2 * p3).
#include "fileio/csv_table.h"
#include "tests/fileio/sample_image.h"
#include "tests/tools/process_text.h"
#include "tools/matte_options.h"
#include "tools/matte_run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using velorin::tools::test::Lines;
using velorin::tools::test::ReadText;

namespace {

// What Run brings back from one call of the program. An exitCode of -1 means that no ordinary exit
// status was obtained, which keeps it apart from the 0, 1 and 2 that the tests expect.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The bytes of row y inside q's own buffer, so the span is good only while q lives and keeps that
// buffer. Its length is bytesPerLine, which counts the padding of a row to a multiple of 4: a grey
// row of 5 pixels gives a span of 8, of which only the first 5 are pixels.
std::span<uchar> Line(QImage& q, int y) {
    return {q.scanLine(y), static_cast<std::size_t>(q.bytesPerLine())};
}

// Grey picture from rows of values; 16 bits stores v * 257.
void SaveGrey(const fs::path& file, const std::vector<std::vector<int>>& rows, int bits = 8) {
    // The first row sets the width, so rows must hold at least one row and none may be shorter
    // than the first. In the loops below a shorter row would be read past its end.
    const int w = static_cast<int>(rows[0].size());
    const int h = static_cast<int>(rows.size());
    QImage q(w, h, bits == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (bits == 16) {
                // A 16-bit grey row is an array of quint16 in the machine's byte order, so it is
                // written as samples and not through Line, which hands out single bytes.
                const std::span<quint16> row(reinterpret_cast<quint16*>(q.scanLine(y)),
                                             static_cast<std::size_t>(w));
                // 257 is 0x101, so the 8-bit value lands in both bytes: 200 becomes 51400, which
                // is 0xC8C8, and 255 becomes 65535, full white. A reader that keeps the high byte
                // or divides by 257 gets exactly v back, so the same expected values serve both
                // depths.
                row[static_cast<std::size_t>(x)] = static_cast<quint16>(v * 257);
            } else {
                Line(q, y)[static_cast<std::size_t>(x)] = static_cast<uchar>(v);
            }
        }
    }
    // A failed ASSERT leaves only this helper. The test is marked as failed but runs on without
    // the picture, so later failures in the same test may merely follow from this one.
    ASSERT_TRUE(q.save(QString::fromStdString(file.string()), "PNG"));
}

// Colour picture whose pixel (x, y) is colourOf(rows[y][x]).
void SaveColour(const fs::path& file, const std::vector<std::vector<int>>& rows,
                QRgb (*colourOf)(int)) {
    const int w = static_cast<int>(rows[0].size());
    const int h = static_cast<int>(rows.size());
    QImage q(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The picture stays RGB888 whatever colourOf returns, so even equal channels are saved
            // as a colour picture and not as a grey one. SaveColourGrey depends on this.
            q.setPixel(x, y,
                       colourOf(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]));
        }
    }
    ASSERT_TRUE(q.save(QString::fromStdString(file.string()), "PNG"));
}

// Colour picture whose red channel is the given rows; green and blue carry other values.
void SaveRed(const fs::path& file, const std::vector<std::vector<int>>& rows) {
    // Green and blue are constant and differ from most of the red values, so a matte made from the
    // wrong channel shows up. With params 2,3,4 a red byte of 51 gives 75, where green would give
    // 101 and blue 24. The unequal channels also make image.png a colour picture, which the tests
    // of refused trimaps and masks use.
    SaveColour(file, rows, [](int v) { return qRgb(v, 77, 0); });
}

// Grey rows stored in a colour picture, every channel the same.
void SaveColourGrey(const fs::path& file, const std::vector<std::vector<int>>& rows) {
    SaveColour(file, rows, [](int v) { return qRgb(v, v, v); });
}

// The grey values of a picture of any grey format (8-bit grey, or grey colour indices).
std::vector<std::vector<int>> ReadGrey(const fs::path& file) {
    const QImage q(QString::fromStdString(file.string()));
    // A missing or unreadable file gives a null picture, which fails this check and then yields no
    // rows at all. A test that indexes into the result should therefore assert the exit code
    // first, as the callers with [1][1] do.
    EXPECT_TRUE(q.isGrayscale()) << file;
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < q.height(); ++y) {
        std::vector<int> row;
        row.reserve(static_cast<std::size_t>(q.width()));
        for (int x = 0; x < q.width(); ++x) {
            // The pixel is read as a colour, so indices into a grey palette are resolved before
            // qGray; equal channels come back from qGray as the same value.
            row.push_back(qGray(q.pixel(x, y)));
        }
        rows.push_back(row);
    }
    return rows;
}

// Red, green, blue and alpha of every pixel, row by row.
std::vector<std::array<int, 4>> ReadRgba(const fs::path& file) {
    const QImage q(QString::fromStdString(file.string()));
    // A cut-out saved without alpha would be given 255 everywhere by the conversion below, so the
    // channel's presence is checked on the picture as loaded.
    EXPECT_TRUE(q.hasAlphaChannel());
    // RGBA8888 fixes the order of the bytes in memory as red, green, blue, alpha on every machine,
    // which lets the loop below take them four at a time.
    const QImage rgba = q.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::array<int, 4>> pixels;
    for (int y = 0; y < rgba.height(); ++y) {
        // The span covers 4 bytes for each pixel of the width and not bytesPerLine, so padding
        // could not be taken for pixels.
        const std::span<const uchar> line(rgba.constScanLine(y),
                                          4 * static_cast<std::size_t>(rgba.width()));
        for (std::size_t i = 0; i < line.size(); i += 4) {
            pixels.push_back({line[i], line[i + 1], line[i + 2], line[i + 3]});
        }
    }
    return pixels;
}

// Gives each test its own folder with a 5 x 2 image.png and trimap.png, and runs the real program
// there through the shell. Tests add their own files under m_Dir, call Run, and then compare the
// exit code, the two captured streams and the files left behind. The dataset and bad-input
// fixtures below build on it.
class VelorinMatte : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time apart. A
        // parameterised test's name holds a slash, as in "ScoresCasesInNameOrder/Grey8", so m_Dir
        // may be two levels deep and needs create_directories rather than create_directory.
        m_Dir = fs::temp_directory_path() /
                ("velorin-matte-test-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by an earlier run that was cut short
        // could bear this name. Its files would upset the tests that check that an output does not
        // exist, and mkfifo would fail on an existing pipe.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        // 5 x 2 so that both the image rows (15 -> 16 bytes) and the trimap rows (5 -> 8) pad.
        SaveRed(m_Dir / "image.png", {{9, 51, 102, 9, 255}, {9, 0, 255, 9, 51}});
        // Columns 0 and 3 are known background and foreground; columns 1, 2 and 4 are unknown.
        // That makes 6 unknown pixels of 10, the count that the dataset tests expect.
        SaveGrey(m_Dir / "trimap.png", {{0, 100, 200, 255, 128}, {0, 100, 200, 255, 128}});
    }

    void TearDown() override { fs::remove_all(m_Dir); }

    std::string Path(const std::string& name) const { return (m_Dir / name).string(); }

    // Quotes each argument for the shell, runs the program to its end and reads back both streams.
    // Commas, spaces, double quotes and bytes that are not UTF-8 pass through single quotes
    // unchanged, but an argument must not itself hold a single quote. There is no time-out, so a
    // program that hangs also hangs the test.
    ProcessResult Run(const std::vector<std::string>& args) const {
        std::string command = std::string("'") + VELORIN_MATTE_PROGRAM + "'";
        for (const std::string& a : args) {
            command += " '" + a + "'";
        }
        // Both files are truncated by each call, so a second Run in one test sees only its own
        // output. They lie in m_Dir itself, which is why datasets are built in folders below it.
        command += " >'" + Path("stdout.txt") + "' 2>'" + Path("stderr.txt") + "'";
        const int status = std::system(command.c_str());
        ProcessResult r;
        // system returns a wait status and not an exit code, so it has to be unpacked. A program
        // that dies of a signal is seen as -1, or as the shell's 128 plus the signal number, and
        // neither equals a code the tests expect.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadText(m_Dir / "stdout.txt");
        r.err = ReadText(m_Dir / "stderr.txt");
        return r;
    }

    fs::path m_Dir;
};

const std::string kFake = VELORIN_FAKE_MATTING_LIBRARY;

} // namespace

TEST_F(VelorinMatte, SingleFileWritesTheMatteAndTheTime) {
    const ProcessResult r = Run({Path("image.png"), Path("trimap.png"), Path("out.png"), "--params",
                                 "2,3,4", "--library", kFake});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Column 1 of the first row is 51 + 24 = 75. A sum above 255 wraps in a byte, so 255 + 24 =
    // 279 is stored as 23. Columns 0 and 3 must come out as 0 and 255 although their red byte is
    // 9, which shows that the trimap's known pixels pass through.
    const std::vector<std::vector<int>> expected{{0, 75, 126, 255, 279 - 256},
                                                 {0, 24, 279 - 256, 255, 75}};
    EXPECT_EQ(ReadGrey(m_Dir / "out.png"), expected);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    EXPECT_EQ(lines[0].rfind("time_ms ", 0), 0U) << lines[0];
    // "time_ms " is 8 characters long, so the number starts at index 8. Only its sign is checked,
    // since the duration differs from run to run.
    EXPECT_GE(std::stod(lines[0].substr(8)), 0.0);
}

// Scores or a time that could not be written out are a failed run, not a silent success.
TEST_F(VelorinMatte, AStandardOutputThatCannotBeWrittenFailsTheRun) {
    fs::create_directories(m_Dir / "cases" / "c1");
    fs::copy_file(m_Dir / "image.png", m_Dir / "cases" / "c1" / "image.png");
    fs::copy_file(m_Dir / "trimap.png", m_Dir / "cases" / "c1" / "trimap.png");
    const std::vector<std::string> runs[] = {
        {Path("image.png"), Path("trimap.png"), Path("out.png")},
        {"--dataset", Path("cases")},
    };
    for (const auto& args : runs) {
        // The command is built here and not by Run, because Run sends standard output to a file
        // and this test needs it to go to /dev/full, where each write fails as on a full disk.
        std::string command =
            std::string("'") + VELORIN_MATTE_PROGRAM + "' --library '" + kFake + "'";
        for (const std::string& a : args) {
            command += " '" + a + "'";
        }
        command += " >/dev/full 2>'" + Path("stderr.txt") + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
        EXPECT_NE(ReadText(m_Dir / "stderr.txt").find("cannot write standard output"),
                  std::string::npos)
            << ReadText(m_Dir / "stderr.txt");
    }
}

// A name is the file system's bytes: one that is not UTF-8 is read and written as it is.
TEST_F(VelorinMatte, NamesThatAreNotUtf8PassThroughUnchanged) {
    // The hex escape ends at the dot, so the name holds the single byte 0xFF, which cannot occur
    // in UTF-8.
    fs::copy_file(m_Dir / "image.png", m_Dir / "bad\xff.png");
    const ProcessResult r =
        Run({Path("bad\xff.png"), Path("trimap.png"), Path("out\xfd.png"), "--library", kFake});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only existence is checked. ReadGrey turns the path into a QString, which would replace the
    // odd byte and then look for another file.
    EXPECT_TRUE(fs::exists(m_Dir / "out\xfd.png"));
    // EF BF BD is the UTF-8 form of U+FFFD, the character that a decoder puts in place of a byte
    // it cannot read. A file of this name would mean that the output path had gone through such a
    // conversion.
    EXPECT_FALSE(fs::exists(m_Dir / "out\xef\xbf\xbd.png"));
}

// A photograph whose decoded size passes Qt's default limit of 128 MB (36 MP at 4 bytes a
// pixel) still loads: the bench opens such pictures, so the tool must too.
TEST_F(VelorinMatte, PicturesLargerThanQtsDefaultLimitLoad) {
    // 6000 * 6000 * 4 bytes is 144,000,000, a little over 137 MiB, so the photo is just past the
    // limit. The test looks only for the output file and does not load the large pictures again
    // itself.
    constexpr int kSide = 6000;
    QImage photo(kSide, kSide, QImage::Format_RGB32);
    photo.fill(qRgb(30, 60, 90));
    ASSERT_TRUE(photo.save(QString::fromStdString(Path("big.png")), "PNG"));
    QImage trimap(kSide, kSide, QImage::Format_Grayscale8);
    trimap.fill(128);
    ASSERT_TRUE(trimap.save(QString::fromStdString(Path("big-trimap.png")), "PNG"));
    const ProcessResult r =
        Run({Path("big.png"), Path("big-trimap.png"), Path("big-out.png"), "--library", kFake});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(m_Dir / "big-out.png"));
}

// Turns a mask into a trimap: the split decides which grey values count as foreground, and the
// band marks pixels next to the edge as unknown. The same soft pixel is tried on both sides of the
// split.
TEST_F(VelorinMatte, TrimapFromMaskBandsTheEdgeAndSplitsASoftMask) {
    SaveGrey(m_Dir / "mask.png", {{0, 0, 0, 200, 255, 255, 255}});
    // 200 is foreground at the middle split, background at 0.9 of white.
    const std::array<std::pair<const char*, std::vector<int>>, 2> cases{
        {{"0.5", {0, 0, 128, 128, 255, 255, 255}}, {"0.9", {0, 0, 0, 128, 128, 255, 255}}}};
    for (const auto& [split, expected] : cases) {
        const ProcessResult r = Run({"--trimap-from-mask", Path("mask.png"), "--band", "1",
                                     "--split", split, Path("trimap.bmp")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "unknown 2\n");
        EXPECT_EQ(ReadGrey(m_Dir / "trimap.bmp"), std::vector<std::vector<int>>{expected}) << split;
    }
}

TEST_F(VelorinMatte, CutoutHoldsTheEstimatedColoursUnderTheMatte) {
    const ProcessResult r = Run({Path("image.png"), Path("trimap.png"), Path("out.png"), "--params",
                                 "2,3,4", "--cutout", Path("cutout.png"), "--library", kFake});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Standard output still holds the time line alone: asking for a cut-out must not add a line to
    // it.
    EXPECT_EQ(Lines(r.out).size(), 1U) << r.out;
    // The stand-in inverts the picture (red, 77, 0) and keeps the matte of the first test.
    const std::vector<std::vector<int>> red{{9, 51, 102, 9, 255}, {9, 0, 255, 9, 51}};
    const std::vector<std::vector<int>> matte{{0, 75, 126, 255, 23}, {0, 24, 23, 255, 75}};
    std::vector<std::array<int, 4>> expected;
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 5; ++x) {
            // 77 inverts to 178 and 0 to 255. The colour is expected even where the matte is 0, so
            // the cut-out must keep colour and alpha apart; a picture with colours multiplied by
            // alpha would hold black there.
            expected.push_back({255 - red[y][x], 178, 255, matte[y][x]});
        }
    }
    EXPECT_EQ(ReadRgba(m_Dir / "cutout.png"), expected);
    EXPECT_EQ(ReadGrey(m_Dir / "out.png"), matte);
}

// Pixel (1, 1) is unknown and has a red byte of 0, so the matte shows the product of the defaults
// alone: 4 * 5 * 5 = 100. The library is given in the joined form --library=PATH, which must work
// like the two-word form.
TEST_F(VelorinMatte, DefaultParamsAreFourFiveFive) {
    const ProcessResult r =
        Run({Path("image.png"), Path("trimap.png"), Path("out.png"), "--library=" + kFake});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadGrey(m_Dir / "out.png")[1][1], 100);
}

// --verbose prints the solver's levels where the library reports them, and nothing more where
// it does not.
TEST_F(VelorinMatte, VerboseShowsTheSolverWhereTheLibraryTells) {
    // The real library is needed here because it reports its levels; level 0 has the full 5 x 2
    // size of the picture. The report goes to standard error, so standard output keeps its single
    // line.
    const ProcessResult real = Run({Path("image.png"), Path("trimap.png"), Path("out.png"),
                                    "--verbose", "--library", VELORIN_MATTING_LIBRARY});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_NE(real.err.find("  level 0  5x2  unknown "), std::string::npos) << real.err;
    EXPECT_NE(real.err.find("  iterations "), std::string::npos) << real.err;
    EXPECT_EQ(Lines(real.out).size(), 1U) << real.out;
    const ProcessResult quiet = Run(
        {Path("image.png"), Path("trimap.png"), Path("out.png"), "--library", kFake, "--verbose"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("level"), std::string::npos) << quiet.err;
}

// The suffix names the format, in any letter case; each keeps every grey value.
TEST_F(VelorinMatte, OutputFormatFollowsTheSuffix) {
    std::vector<std::pair<std::string, QByteArray>> names{{"out.png", "png"}, {"OUT.BMP", "bmp"}};
    // TIFF support comes from a plug-in that may not be installed, so those two names are tried
    // only where Qt lists the format.
    if (QImageWriter::supportedImageFormats().contains("tiff")) {
        names.emplace_back("out.tif", "tiff");
        names.emplace_back("out.Tiff", "tiff");
    }
    const std::vector<std::vector<int>> expected{{0, 75, 126, 255, 23}, {0, 24, 23, 255, 75}};
    for (const auto& [name, format] : names) {
        const ProcessResult r = Run({Path("image.png"), Path("trimap.png"), Path(name), "--params",
                                     "2,3,4", "--library", kFake});
        ASSERT_EQ(r.exitCode, 0) << name << r.err;
        QImageReader reader(QString::fromStdString(Path(name)));
        // Without this the reader may go by the suffix, and the check would only compare the name
        // with itself. Deciding from the content shows what was really written.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), format) << name;
        EXPECT_EQ(ReadGrey(m_Dir / name), expected) << name;
    }
}

// Each text is searched for as it is printed, line breaks included, so a change in the help's
// wording or wrapping has to be made here too.
TEST_F(VelorinMatte, HelpGivesEachParameterItsRangeAndDefault) {
    const ProcessResult r = Run({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* row :
         {"P1 rays 0..16, default 4: ", "P2 expansion_radius 0..20, default 5: ",
          "P3 expansion_threshold 0..64, default 5: ", ".png,\n  .bmp or .tif/.tiff",
          "sad   sum of |alpha - truth|, divided by 1000",
          "mse   mean of (alpha - truth)^2, not divided",
          "grad  sum of (|gradient of alpha| - |gradient of truth|)^2",
          "sigma 1.4), divided by 1000",
          "conn  sum of |connectivity of alpha - connectivity of truth|",
          "(threshold step 0.1),\n        divided by 1000"}) {
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " in\n" << r.out;
    }
}

TEST_F(VelorinMatte, VersionIsTheProjects) {
    const ProcessResult r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The literals are joined at compile time, so VELORIN_PROJECT_VERSION must be defined as a
    // quoted string. The whole output is compared, which allows nothing besides this line.
    EXPECT_EQ(r.out, "velorin-matte " VELORIN_PROJECT_VERSION "\n");
}

// How the dataset's trimap and ground truth are stored; the scores must not depend on it.
struct StorageCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    int bits;       // 8 or 16 for grey pictures
    bool rgbTrimap; // trimap as a colour picture whose channels are equal
};

// GoogleTest finds this function through the parameter's namespace, so it has to stay in the same
// one as StorageCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const StorageCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the folder and Run of VelorinMatte with GetParam, so each storage case gets a folder of
// its own.
class VelorinMatteDataset : public VelorinMatte, public testing::WithParamInterface<StorageCase> {};

// Runs the dataset mode once for each way of storing the pictures, always with the same expected
// numbers. One case has a ground truth and one has none, so the means must come from the first
// alone.
TEST_P(VelorinMatteDataset, ScoresCasesInNameOrder) {
    const StorageCase& storage = GetParam();
    const fs::path data = m_Dir / "data";
    // Created out of name order; "notes" holds no pictures and is not a case.
    fs::create_directories(data / "b-scored");
    fs::create_directories(data / "a-no-truth");
    fs::create_directories(data / "notes");
    fs::copy_file(m_Dir / "image.png", data / "b-scored" / "image.png");
    const std::vector<std::vector<int>> trimap{{0, 100, 200, 255, 128}, {0, 100, 200, 255, 128}};
    if (storage.rgbTrimap) {
        SaveColourGrey(data / "b-scored" / "trimap.png", trimap);
    } else {
        SaveGrey(data / "b-scored" / "trimap.png", trimap, storage.bits);
    }
    // The truth is stored at the same depth as the trimap. With 16 bits, 255 becomes 65535 and
    // must still count as exactly 1, or the scores below would shift.
    SaveGrey(data / "b-scored" / "alpha.png", {{0, 0, 255, 255, 255}, {0, 0, 255, 255, 255}},
             storage.bits);
    // Without an alpha.png this case still gets a matte and a row, but no scores.
    SaveRed(data / "a-no-truth" / "image.png", {{0, 10, 20}});
    SaveGrey(data / "a-no-truth" / "trimap.png", {{128, 128, 128}});

    // A product of 0 leaves the red byte as the matte of the unknown pixels, so the errors can be
    // read straight from the picture's values.
    const ProcessResult r =
        Run({"--dataset", data.string(), "--library", kFake, "--params", "0,0,0", "--out",
             Path("mattes"), "--csv", Path("errors.csv"), "--cutouts", Path("cutouts")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A total of 2 shows that "notes" was passed over, and the position shows that cases run in
    // name order although b-scored was created first.
    EXPECT_NE(r.err.find("[2/2] b-scored"), std::string::npos) << r.err;

    // Unknown pixels of b-scored: errors 0.2, 0.6, 0 and 0, 0, 0.8 (red byte / 255 vs truth).
    const std::vector<std::string> csv = Lines(ReadText(m_Dir / "errors.csv"));
    ASSERT_EQ(csv.size(), 3U);
    EXPECT_EQ(csv[0], "case,width,height,unknown,ms,sad,mse,grad,conn,status");
    EXPECT_EQ(csv[1].rfind("a-no-truth,3,1,3,", 0), 0U) << csv[1];
    // The time is followed by four empty score fields and the status: five commas and "ok", seven
    // characters.
    EXPECT_EQ(csv[1].substr(csv[1].size() - 7), ",,,,,ok") << csv[1];
    std::vector<std::string> fields;
    // Splitting at every comma is enough here because no field of this row needs quotes; CsvRows
    // handles the names that do.
    std::istringstream row(csv[2]);
    for (std::string f; std::getline(row, f, ',');) {
        fields.push_back(f);
    }
    ASSERT_EQ(fields.size(), 10U) << csv[2];
    EXPECT_EQ(fields[9], "ok");
    EXPECT_EQ(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3], "b-scored,5,2,6");
    // The absolute errors add up to 0.2 + 0.6 + 0.8 = 1.6, and sad is given divided by 1000.
    EXPECT_NEAR(std::stod(fields[5]), 1.6 / 1000, 1e-9);
    // The squares are 0.04 + 0.36 + 0.64 = 1.04, averaged over the 6 unknown pixels and not over
    // all 10.
    EXPECT_NEAR(std::stod(fields[6]), 1.04 / 6, 1e-6);

    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 3U) << r.out;
    EXPECT_EQ(out[0].rfind("a-no-truth ", 0), 0U);
    EXPECT_EQ(out[1].rfind("b-scored ", 0), 0U);
    EXPECT_EQ(out[2].rfind("summary  cases 2  median_ms ", 0), 0U) << out[2];
    // These are b-scored's own values: 1.6 / 1000 and 1.04 / 6. If the case without truth counted
    // as zero, both would be halved.
    EXPECT_NE(out[2].find("mean sad 0.0016  mse 0.173333"), std::string::npos) << out[2];
    EXPECT_NE(out[2].find("(1 with ground truth)"), std::string::npos) << out[2];

    const std::vector<std::vector<int>> matte{{0, 51, 102, 255, 255}, {0, 0, 255, 255, 51}};
    EXPECT_EQ(ReadGrey(m_Dir / "mattes" / "b-scored.png"), matte);
    EXPECT_TRUE(fs::exists(m_Dir / "mattes" / "a-no-truth.png"));
    const std::vector<std::array<int, 4>> cutout = ReadRgba(m_Dir / "cutouts" / "b-scored.png");
    ASSERT_EQ(cutout.size(), 10U);
    // Entry 1 is column 1 of the first row, where the red byte is 51: inverted it is 204, and with
    // params 0,0,0 the matte is 51 as well.
    EXPECT_EQ(cutout[1], (std::array<int, 4>{255 - 51, 178, 255, 51}));
    EXPECT_EQ(ReadRgba(m_Dir / "cutouts" / "a-no-truth.png").size(), 3U);
}

// In this mode the true alpha is given and only the estimated foreground colours are judged, at
// pixels whose alpha is neither 0 nor 255. One case has a single such pixel and the other has
// none, so the second has no error to report.
TEST_F(VelorinMatte, CompositesScoreTheEstimateUnderTheTrueAlpha) {
    const fs::path data = m_Dir / "composites";
    fs::create_directories(data / "b-mixed");
    fs::create_directories(data / "a-hard");
    fs::create_directories(data / "notes");
    // The stand-in's estimate (245, 178, 255) at the one fractional pixel (alpha 51) is off by
    // 55 + 101 + 255 from the true foreground: 0.2 * 411 / 3.
    SaveRed(data / "b-mixed" / "image.png", {{10, 100, 200}});
    SaveRed(data / "b-mixed" / "foreground.png", {{10, 100, 200}});
    SaveGrey(data / "b-mixed" / "alpha.png", {{0, 51, 255}});
    SaveRed(data / "a-hard" / "image.png", {{10, 100}});
    SaveRed(data / "a-hard" / "foreground.png", {{0, 0}});
    // Alpha is only 0 or 255 here, so no pixel is fractional. The error must appear as "-" on the
    // case line and as an empty last field in the CSV, not as zero.
    SaveGrey(data / "a-hard" / "alpha.png", {{0, 255}});

    const ProcessResult r = Run({"--composites", data.string(), "--library", kFake, "--csv",
                                 Path("fg.csv"), "--cutouts", Path("cutouts")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 3U) << r.out;
    EXPECT_EQ(out[0].rfind("a-hard  2x1  fractional 0  ms ", 0), 0U) << out[0];
    EXPECT_EQ(out[0].substr(out[0].size() - 9), "  error -") << out[0];
    EXPECT_EQ(out[1].rfind("b-mixed  3x1  fractional 1  ms ", 0), 0U) << out[1];
    // The middle pixel is (100, 77, 0) in the foreground and (155, 178, 255) in the estimate,
    // which differ by 55 + 101 + 255 = 411. Its alpha of 51 / 255 = 0.2 weighs that to 82.2, and
    // the mean of the three channels is 27.4.
    EXPECT_EQ(out[1].substr(out[1].size() - 15), "  error 27.4000") << out[1];
    EXPECT_EQ(out[2].rfind("summary  cases 2  median_ms ", 0), 0U) << out[2];
    // a-hard is counted among the cases but not in the mean, which would otherwise be 13.7.
    EXPECT_NE(out[2].find("mean error 27.4000  (1 with fractional alpha)"), std::string::npos)
        << out[2];

    const std::vector<std::string> csv = Lines(ReadText(m_Dir / "fg.csv"));
    ASSERT_EQ(csv.size(), 3U);
    EXPECT_EQ(csv[0], "case,width,height,fractional,ms,error");
    EXPECT_EQ(csv[1].substr(csv[1].size() - 1), ",") << csv[1];
    EXPECT_EQ(csv[2].rfind("b-mixed,3,1,1,", 0), 0U) << csv[2];
    EXPECT_EQ(csv[2].substr(csv[2].size() - 5), ",27.4") << csv[2];
    const std::vector<std::array<int, 4>> cutout{
        {245, 178, 255, 0}, {155, 178, 255, 51}, {55, 178, 255, 255}};
    // The reds 10, 100 and 200 invert to 245, 155 and 55. The alpha is the given one, 0, 51 and
    // 255, and the colour is kept even where it is 0.
    EXPECT_EQ(ReadRgba(m_Dir / "cutouts" / "b-mixed.png"), cutout);
}

// A failed call writes nothing, leaves an existing output as it was and ends in an error; in a
// dataset the failed case is reported, the others still run, and the exit status says so.
TEST_F(VelorinMatte, AFailedCallIsAnErrorAndTheOtherCasesStillRun) {
    // The old output is plain text, so any write over it shows. The temporary stream closes at the
    // end of this statement, before the program starts.
    std::ofstream(m_Dir / "out.png") << "earlier";
    const std::string failing = VELORIN_FAILING_MATTING_LIBRARY;
    const ProcessResult one =
        Run({Path("image.png"), Path("trimap.png"), Path("out.png"), "--library", failing});
    EXPECT_EQ(one.exitCode, 1);
    // The whole of standard error is compared, so a second line or a different wording fails. The
    // library's return code and its own text must both reach the user, together with the picture's
    // name.
    EXPECT_EQ(Lines(one.err),
              std::vector<std::string>{"velorin-matte: AlphaMatting returned -6: out of memory "
                                       "(the stand-in fails above 8 pixels) for " +
                                       Path("image.png")});
    EXPECT_TRUE(one.out.empty()) << one.out;
    EXPECT_EQ(ReadText(m_Dir / "out.png"), "earlier");

    // The stand-in fails on more than 8 pixels: b-large is 5 x 2.
    const fs::path data = m_Dir / "data";
    // The failing case lies between two that succeed, which shows both that earlier results are
    // kept and that the run goes on afterwards.
    for (const char* name : {"a-small", "b-large", "c-small"}) {
        fs::create_directories(data / name);
    }
    fs::copy_file(m_Dir / "image.png", data / "b-large" / "image.png");
    fs::copy_file(m_Dir / "trimap.png", data / "b-large" / "trimap.png");
    for (const char* name : {"a-small", "c-small"}) {
        SaveRed(data / name / "image.png", {{0, 10, 20}});
        SaveGrey(data / name / "trimap.png", {{0, 128, 255}});
        SaveGrey(data / name / "alpha.png", {{0, 255, 255}});
    }
    const ProcessResult r = Run({"--dataset", data.string(), "--library", failing, "--out",
                                 Path("mattes"), "--csv", Path("errors.csv")});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 4U) << r.out;
    EXPECT_EQ(out[0].rfind("a-small  3x1  unknown 1  ms ", 0), 0U) << out[0];
    // The size and the unknown count are known before the call, so they are still reported;
    // "failed" takes the place of the time and the scores.
    EXPECT_EQ(out[1], "b-large  5x2  unknown 6  failed");
    EXPECT_EQ(out[2].rfind("c-small  3x1  unknown 1  ms ", 0), 0U) << out[2];
    EXPECT_EQ(out[3].rfind("summary  cases 3  median_ms ", 0), 0U) << out[3];
    EXPECT_EQ(out[3].substr(out[3].size() - 10), "  failed 1") << out[3];
    EXPECT_NE(r.err.find("velorin-matte: b-large: AlphaMatting returned -6: out of memory (the "
                         "stand-in fails above 8 pixels)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Lines(r.err).back(), "velorin-matte: 1 of 3 cases failed in the library");
    EXPECT_TRUE(fs::exists(m_Dir / "mattes" / "a-small.png"));
    EXPECT_FALSE(fs::exists(m_Dir / "mattes" / "b-large.png"));
    EXPECT_TRUE(fs::exists(m_Dir / "mattes" / "c-small.png"));
    const std::vector<std::string> csv = Lines(ReadText(m_Dir / "errors.csv"));
    ASSERT_EQ(csv.size(), 4U);
    // Time and the four scores are empty, but the row keeps its ten columns so that a reader of
    // the CSV stays aligned.
    EXPECT_EQ(csv[2], "b-large,5,2,6,,,,,,failed");
}

// The records of an RFC 4180 text: fields split at commas outside quotes, "" inside them a quote.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    // Goes through the text once, with quoted telling whether the current character lies inside
    // quotes. A comma or line break there belongs to the field; outside, it ends the field, and a
    // line break also ends the record. A record is added only at its line break, so text after the
    // last one is dropped, and a program that left the final line break out would come up one row
    // short.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one, and the second is skipped.
            // This must be tested before the closing quote: in "quote""d" the field would
            // otherwise close after quote, and the quote character would be lost from the name.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += c;
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' || c == '\n') {
            row.push_back(field);
            field.clear();
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            }
        } else {
            field += c;
        }
    }
    return rows;
}

// A comma, a quote, a line feed or a carriage return each force quotes, and quotes inside are
// doubled. Plain and empty fields stay bare, so an empty column is nothing between two commas. A
// record ends with a single line feed.
TEST(CsvTable, FieldsAreQuotedOnlyWhereTheyMustBe) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain-name", "plain-name"},     {"", ""},
        {"comma,name", "\"comma,name\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}};
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(velorin::fileio::CsvField(text), field) << text;
    }
    const std::vector<std::string> fields{"a,b", "", "c"};
    EXPECT_EQ(velorin::fileio::CsvRecord(fields), "\"a,b\",,c\n");
}

// Case names with commas, quotes and a line break keep every column in its place, in a file and
// on standard output ("--csv -", the case lines then on standard error, no file named "-").
TEST_F(VelorinMatte, CsvOfOddCaseNamesKeepsItsColumns) {
    const fs::path data = m_Dir / "data";
    // Listed in name order, the order in which the program runs cases, so that names[i] belongs to
    // rows[i + 1] below, after the header.
    const std::vector<std::string> names{"comma,name", "quote\"d", "two\nlines"};
    for (const std::string& name : names) {
        fs::create_directories(data / name);
        fs::copy_file(m_Dir / "image.png", data / name / "image.png");
        fs::copy_file(m_Dir / "trimap.png", data / name / "trimap.png");
    }
    const ProcessResult toFile =
        Run({"--dataset", data.string(), "--library", kFake, "--csv", Path("errors.csv")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    const ProcessResult toOutput =
        Run({"--dataset", data.string(), "--library", kFake, "--csv", "-"});
    ASSERT_EQ(toOutput.exitCode, 0) << toOutput.err;
    EXPECT_FALSE(fs::exists(m_Dir / "-"));
    // The summary moves to standard error, which leaves standard output as pure CSV; the same
    // checks are then applied to both texts.
    EXPECT_NE(toOutput.err.find("summary  cases 3"), std::string::npos) << toOutput.err;
    for (const std::string& text : {ReadText(m_Dir / "errors.csv"), toOutput.out}) {
        const std::vector<std::vector<std::string>> rows = CsvRows(text);
        // The header and three cases. Counting text lines would give 5, because one name holds a
        // line break.
        ASSERT_EQ(rows.size(), 4U) << text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::vector<std::string>& row = rows[i + 1];
            ASSERT_EQ(row.size(), 10U) << text;
            EXPECT_EQ(row[0], names[i]);
            EXPECT_EQ(row[1] + "x" + row[2] + " " + row[3], "5x2 6");
            EXPECT_GE(std::stod(row[4]), 0.0);
            EXPECT_EQ(row[9], "ok");
        }
    }
}

// A trimap that marks nothing known is no matte: one line, no file, exit 1; in a dataset the case
// is nothing-known, outside the means, and the run ends in 1.
TEST_F(VelorinMatte, NothingKnownIsAnErrorAndStaysOutOfTheMeans) {
    // No pixel is exactly 0 or 255. The values 1 and 254 stand right beside the known ones and
    // must still count as unknown, so all 10 pixels are.
    SaveGrey(m_Dir / "unknown.png", {{128, 128, 128, 128, 128}, {1, 2, 3, 4, 254}});
    const ProcessResult one = Run({Path("image.png"), Path("unknown.png"), Path("out.png"),
                                   "--library", VELORIN_MATTING_LIBRARY});
    EXPECT_EQ(one.exitCode, 1);
    ASSERT_EQ(Lines(one.err).size(), 1U) << one.err;
    EXPECT_NE(one.err.find("AlphaMatting returned 1: nothing known"), std::string::npos) << one.err;
    EXPECT_TRUE(one.out.empty()) << one.out;
    EXPECT_FALSE(fs::exists(m_Dir / "out.png"));

    const fs::path data = m_Dir / "data";
    for (const char* name : {"a-unknown", "b-known"}) {
        fs::create_directories(data / name);
        // Both cases have the same picture and the same truth; only the trimap sets them apart.
        fs::copy_file(m_Dir / "image.png", data / name / "image.png");
        SaveGrey(data / name / "alpha.png", {{0, 0, 255, 255, 255}, {0, 0, 255, 255, 255}});
    }
    fs::copy_file(m_Dir / "unknown.png", data / "a-unknown" / "trimap.png");
    SaveGrey(data / "b-known" / "trimap.png", {{0, 128, 128, 255, 255}, {0, 0, 255, 255, 255}});
    const ProcessResult r = Run({"--dataset", data.string(), "--library", VELORIN_MATTING_LIBRARY,
                                 "--out", Path("mattes"), "--csv", Path("errors.csv")});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 3U) << r.out;
    EXPECT_EQ(out[0], "a-unknown  5x2  unknown 10  nothing-known");
    EXPECT_EQ(out[2].rfind("summary  cases 2  median_ms ", 0), 0U) << out[2];
    // b-known alone: two unknown pixels, the mean is its own score.
    const std::string bScores = out[1].substr(out[1].find("sad "));
    // The summary prints its means in the same form as a case line prints its scores, so b-known's
    // text from "sad " onwards must appear there unchanged. A second case counted in the mean,
    // even as zero, would alter any score that is not zero.
    EXPECT_NE(out[2].find("mean " + bScores + "  nothing-known 1"), std::string::npos) << out[2];
    EXPECT_EQ(Lines(r.err).back(),
              "velorin-matte: 1 of 2 cases knew nothing (every pixel unknown)");
    EXPECT_FALSE(fs::exists(m_Dir / "mattes" / "a-unknown.png"));
    const std::vector<std::vector<std::string>> csv = CsvRows(ReadText(m_Dir / "errors.csv"));
    ASSERT_EQ(csv.size(), 3U);
    // Unlike an unreadable case, this one was read, so its size and unknown count are filled in;
    // only the time and the scores are empty.
    EXPECT_EQ(csv[1], (std::vector<std::string>{"a-unknown", "5", "2", "10", "", "", "", "", "",
                                                "nothing-known"}));
    ASSERT_EQ(csv[2].size(), 10U);
    EXPECT_EQ(csv[2][9], "ok");
}

// Unreadable and mismatched cases are reported and the others run; pictures of any format the
// tool reads are found, PNG first.
TEST_F(VelorinMatte, DatasetGoesOnPastCasesItCannotRead) {
    const fs::path data = m_Dir / "data";
    // Three of the five cannot be read, each for a different reason: sizes that differ, a file
    // that is no picture, and no trimap. They alternate with good cases, and the letters fix the
    // order of the output lines.
    for (const char* name : {"a-bmp", "b-mismatch", "c-text", "d-two-images", "e-no-trimap"}) {
        fs::create_directories(data / name);
    }
    // The ASSERT inside returns from the lambda only, so a failed conversion is reported but does
    // not stop the test.
    const auto asBmp = [](const fs::path& png, const fs::path& bmp) {
        ASSERT_TRUE(QImage(QString::fromStdString(png.string()))
                        .save(QString::fromStdString(bmp.string()), "BMP"));
    };
    asBmp(m_Dir / "image.png", data / "a-bmp" / "image.bmp");
    // The suffix is in capitals on purpose: the search for a case's pictures must not depend on
    // letter case.
    asBmp(m_Dir / "trimap.png", data / "a-bmp" / "trimap.BMP");
    fs::copy_file(m_Dir / "image.png", data / "b-mismatch" / "image.png");
    SaveGrey(data / "b-mismatch" / "trimap.png", {{0, 128}});
    std::ofstream(data / "c-text" / "image.png") << "not a picture";
    fs::copy_file(m_Dir / "trimap.png", data / "c-text" / "trimap.png");
    // d: the PNG's red bytes make the matte; the BMP beside it would make other ones.
    fs::copy_file(m_Dir / "image.png", data / "d-two-images" / "image.png");
    // Every red byte is 1, so a matte made from the BMP would hold 1 at its unknown pixels and
    // could not be mistaken for the expected one.
    SaveRed(m_Dir / "other.png", {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}});
    asBmp(m_Dir / "other.png", data / "d-two-images" / "image.bmp");
    fs::copy_file(m_Dir / "trimap.png", data / "d-two-images" / "trimap.png");
    fs::copy_file(m_Dir / "image.png", data / "e-no-trimap" / "image.png");

    const ProcessResult r = Run({"--dataset", data.string(), "--library", kFake, "--params",
                                 "0,0,0", "--out", Path("mattes"), "--csv", Path("errors.csv")});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> out = Lines(r.out);
    // Five cases and the summary: a case that cannot be read still takes a line, in its place in
    // the order.
    ASSERT_EQ(out.size(), 6U) << r.out;
    EXPECT_EQ(out[1], "b-mismatch  unreadable");
    EXPECT_EQ(out[2], "c-text  unreadable");
    EXPECT_EQ(out[4], "e-no-trimap  unreadable");
    EXPECT_NE(out[5].find("summary  cases 5  "), std::string::npos) << out[5];
    EXPECT_NE(out[5].find("  unreadable 3"), std::string::npos) << out[5];
    EXPECT_NE(r.err.find("velorin-matte: b-mismatch: " +
                         (data / "b-mismatch" / "trimap.png").string() + " is 2x1 but"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velorin-matte: c-text: " + (data / "c-text" / "image.png").string() +
                         ": cannot read picture"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velorin-matte: e-no-trimap: no trimap picture"), std::string::npos)
        << r.err;
    // The count comes last, after the separate message for each case, and the exit status of 1
    // goes with it.
    EXPECT_EQ(Lines(r.err).back(), "velorin-matte: 3 of 5 cases could not be read");
    const std::vector<std::vector<int>> matte{{0, 51, 102, 255, 255}, {0, 0, 255, 255, 51}};
    EXPECT_EQ(ReadGrey(m_Dir / "mattes" / "a-bmp.png"), matte);
    EXPECT_EQ(ReadGrey(m_Dir / "mattes" / "d-two-images.png"), matte);
    const std::vector<std::vector<std::string>> csv = CsvRows(ReadText(m_Dir / "errors.csv"));
    ASSERT_EQ(csv.size(), 6U);
    std::vector<std::string> statuses;
    for (std::size_t i = 1; i < csv.size(); ++i) {
        statuses.push_back(csv[i].back());
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"ok", "unreadable", "unreadable", "ok", "unreadable"}));
    // Nothing but the name and the status is filled in. The size is left out although image.png
    // itself can be read, because the case as a whole was not.
    EXPECT_EQ(csv[2], (std::vector<std::string>{"b-mismatch", "", "", "", "", "", "", "", "",
                                                "unreadable"}));
}

// A run that stops early (here a matte that cannot be written) leaves an earlier CSV whole.
TEST_F(VelorinMatte, AnEarlierCsvStaysUntilTheRunIsDone) {
    const fs::path data = m_Dir / "data";
    for (const char* name : {"a", "b"}) {
        fs::create_directories(data / name);
        fs::copy_file(m_Dir / "image.png", data / name / "image.png");
        fs::copy_file(m_Dir / "trimap.png", data / name / "trimap.png");
    }
    fs::create_directories(m_Dir / "mattes" / "b.png"); // a folder where b's matte would go
    // This short text stands for the result of an earlier run; it must be found again byte for
    // byte after the failed one.
    std::ofstream(m_Dir / "errors.csv") << "earlier\n";
    const ProcessResult r = Run({"--dataset", data.string(), "--library", kFake, "--out",
                                 Path("mattes"), "--csv", Path("errors.csv")});
    EXPECT_EQ(r.exitCode, 1);
    // Case a has already succeeded when b stops the run, so there were results that could have
    // been written. A matte that cannot be written ends the run, unlike a picture that cannot be
    // read.
    EXPECT_NE(Lines(r.err).back().find("velorin-matte: b: "), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(m_Dir / "errors.csv"), "earlier\n");
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(m_Dir)) {
        left.push_back(e.path().filename().string());
    }
    // The file itself is the one match allowed. Any other name in the folder that contains
    // "errors.csv" would be a partly written file that was not removed.
    EXPECT_EQ(std::count_if(
                  left.begin(), left.end(),
                  [](const std::string& n) { return n.find("errors.csv") != std::string::npos; }),
              1)
        << "a temporary was left beside the CSV";

    // Without --out the folder in the way no longer matters. This run completes and replaces the
    // old text with a header and two rows.
    const ProcessResult done =
        Run({"--dataset", data.string(), "--library", kFake, "--csv", Path("errors.csv")});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(Lines(ReadText(m_Dir / "errors.csv")).size(), 3U);
}

// The last argument names each test after its parameter, so a failure reads
// Storage/VelorinMatteDataset.ScoresCasesInNameOrder/Grey16 rather than showing an index.
INSTANTIATE_TEST_SUITE_P(Storage, VelorinMatteDataset,
                         testing::Values(StorageCase{"Grey8", 8, false},
                                         StorageCase{"Grey16", 16, false},
                                         StorageCase{"GreyStoredAsColour", 8, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// One command line that must be refused, with the exit code and the message expected for it. The
// table at the end of the tests holds these rows and OneErrorLineAndNonZeroExit runs each of them.
struct BadInput {
    const char* name;
    // Capital words such as FAKE or FAILING stand for library paths. The folder's name depends on
    // the running test, so it cannot be written into the table and is filled in by the test body.
    std::vector<std::string> args; // "@" stands for the test folder
    // In the table, 2 marks a command line that is wrong in itself, and 1 a run that fails on its
    // files, its library or the suffix of an output name.
    int exitCode;
    const char* message; // part of the one error line
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class VelorinMatteBadInput : public VelorinMatte, public testing::WithParamInterface<BadInput> {};

// Builds every broken input for every row, so the table can combine them freely. Whatever the
// cause, the user must see exactly one error line, nothing on standard output and no output file.
TEST_P(VelorinMatteBadInput, OneErrorLineAndNonZeroExit) {
    std::ofstream(m_Dir / "text.png") << "not a picture";
    SaveGrey(m_Dir / "small.png", {{0, 128}});
    fs::create_directories(m_Dir / "empty");
    fs::create_directories(m_Dir / "bad" / "c1");
    fs::copy_file(m_Dir / "image.png", m_Dir / "bad" / "c1" / "image.png");
    fs::copy_file(m_Dir / "small.png", m_Dir / "bad" / "c1" / "trimap.png");
    // Opening a pipe that has no writer blocks, and Run has no time-out. The program has to look
    // at the kind of file before it opens it, or this test never ends.
    ASSERT_EQ(::mkfifo((m_Dir / "pipe.png").c_str(), 0600), 0);
    // A BMP header claiming 10000 x 10000 pixels (0.3 GB decoded) with none of them.
    const std::vector<std::uint8_t> bomb = velorin::fileio::test::BmpHeaderClaiming(10000, 10000);
    std::ofstream(m_Dir / "bomb.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bomb.data()),
               static_cast<std::streamsize>(bomb.size()));
    fs::copy_file(m_Dir / "image.png", m_Dir / "cut.png");
    // A PNG ends in a chunk of 12 bytes, so taking 20 away also cuts into the chunk before it. The
    // header with the picture's size stays whole, and the damage is met only when the data is
    // read.
    fs::resize_file(m_Dir / "cut.png", fs::file_size(m_Dir / "image.png") - 20);

    std::vector<std::string> args;
    // Taken by value because the placeholder is replaced in the copy. Only the first "@" of an
    // argument is replaced, so an argument can name one path in the folder.
    for (std::string a : GetParam().args) {
        if (const std::size_t at = a.find('@'); at != std::string::npos) {
            a.replace(at, 1, m_Dir.string());
        }
        args.push_back(a == "FAKE"           ? kFake
                       : a == "FAILING"      ? VELORIN_FAILING_MATTING_LIBRARY
                       : a == "NOENTRY"      ? VELORIN_NO_ENTRY_LIBRARY
                       : a == "NOFOREGROUND" ? VELORIN_NO_FOREGROUND_LIBRARY
                                             : a);
    }
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    std::vector<std::string> lines; // the error, without the progress lines "[i/n] case"
    for (const std::string& line : Lines(r.err)) {
        // A dataset run also logs its progress to standard error. Those lines start with a bracket
        // and are not errors, so they are left out of the count.
        if (line.rfind('[', 0) != 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1U) << r.err;
    EXPECT_EQ(lines[0].rfind("velorin-matte: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    // These are the output names used in the table for files directly in the test folder; after a
    // refused run none of them may exist, not even empty.
    for (const char* name : {"out.png", "out.jpg", "out"}) {
        EXPECT_FALSE(fs::exists(m_Dir / name)) << name;
    }
}

// The rows go roughly from wrong options to bad pictures, libraries and outputs, then to the
// dataset, cut-out and mask modes. A new row needs a name of its own, and its message should be a
// part that only the intended error holds, so that another failure with the same exit code cannot
// pass for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VelorinMatteBadInput,
    testing::Values(
        BadInput{"NoArguments", {}, 2, "expected IMAGE TRIMAP OUT.png"},
        BadInput{"TwoParams",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--params", "4,5"},
                 2,
                 "'4,5'"},
        BadInput{"ParamNotANumber",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--params", "4,5,x"},
                 2,
                 "'4,5,x'"},
        BadInput{"ParamsMissingValue",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--params"},
                 2,
                 "--params needs a value"},
        BadInput{"UnknownOption",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--fast"},
                 2,
                 "unknown option --fast"},
        BadInput{"JobsWithoutDataset",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--jobs", "2"},
                 2,
                 "--jobs needs --dataset"},
        BadInput{"NoThreads",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--threads", "0"},
                 2,
                 "--threads wants a positive whole number, not '0'"},
        BadInput{"JobsNotANumber",
                 {"--dataset", "@/bad", "--jobs", "2x"},
                 2,
                 "--jobs wants a positive whole number, not '2x'"},
        BadInput{
            "ThreadsWithoutTheirEntry",
            {"@/image.png", "@/trimap.png", "@/out.png", "--threads", "2", "--library", "FAKE"},
            1,
            "has no VelorinSetMaxThreads, so --threads cannot be kept"},
        BadInput{"OutWithoutDataset",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--out", "@/m"},
                 2,
                 "--dataset"},
        BadInput{"MissingImage",
                 {"@/none.png", "@/trimap.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "none.png: no such file"},
        BadInput{"PipeAsImage",
                 {"@/pipe.png", "@/trimap.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "pipe.png: a named pipe, not a regular file"},
        BadInput{"FolderAsTrimap",
                 {"@/image.png", "@/empty", "@/out.png", "--library", "FAKE"},
                 1,
                 "empty: a folder, not a picture file"},
        BadInput{"TruncatedImage",
                 {"@/cut.png", "@/trimap.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "cut.png: cannot read picture: the file is truncated"},
        BadInput{"SizeClaimBomb",
                 {"@/image.png", "@/bomb.bmp", "@/out.png", "--library", "FAKE"},
                 1,
                 "bomb.bmp: cannot read picture: the file is truncated"},
        BadInput{"NotAPicture",
                 {"@/text.png", "@/trimap.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "text.png: cannot read picture"},
        BadInput{"SizesDiffer",
                 {"@/image.png", "@/small.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "small.png is 2x1 but"},
        BadInput{"LibraryMissing",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--library", "@/none.so"},
                 1,
                 "none.so"},
        BadInput{"LibraryWithoutEntry",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--library", "NOENTRY"},
                 1,
                 "has no AlphaMatting"},
        BadInput{"ColourPhotoAsTrimap",
                 {"@/image.png", "@/image.png", "@/out.png", "--library", "FAKE"},
                 1,
                 "image.png: not a trimap: a trimap is a grey picture (0 background, 255 "
                 "foreground, anything else unknown)"},
        BadInput{"LossyOutputSuffix",
                 {"@/image.png", "@/trimap.png", "@/out.jpg", "--library", "FAKE"},
                 1,
                 "out.jpg: cannot write a matte as '.jpg' without loss; name it .png, .bmp"},
        BadInput{"OutputWithoutSuffix",
                 {"@/image.png", "@/trimap.png", "@/out", "--library", "FAKE"},
                 1,
                 "out: cannot write a matte as a file without suffix"},
        BadInput{
            "LibraryFails",
            {"@/image.png", "@/trimap.png", "@/out.png", "--library", "FAILING"},
            1,
            "AlphaMatting returned -6: out of memory (the stand-in fails above 8 pixels) for "},
        BadInput{"UnwritableOutput",
                 {"@/image.png", "@/trimap.png", "@/no/out.png", "--library", "FAKE"},
                 1,
                 "out.png: cannot write PNG"},
        BadInput{"DatasetMissing",
                 {"--dataset", "@/none", "--library", "FAKE"},
                 1,
                 "none: not a folder"},
        BadInput{"DatasetWithoutCases",
                 {"--dataset", "@/empty", "--library", "FAKE"},
                 1,
                 "no case folders"},
        BadInput{
            "CutoutWithDataset", {"--dataset", "@/bad", "--cutout", "@/c.png"}, 2, "--cutouts DIR"},
        BadInput{"CutoutsWithoutFolder",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--cutouts", "@/c"},
                 2,
                 "--cutouts need --dataset"},
        BadInput{"TwoFolderModes", {"--dataset", "@/bad", "--composites", "@/bad"}, 2, "two modes"},
        BadInput{"CompositesWithoutCases",
                 {"--composites", "@/bad", "--library", "FAKE"},
                 1,
                 "no case folders with image.png, alpha.png and foreground.png"},
        BadInput{"LibraryWithoutForeground",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--cutout", "@/c.png", "--library",
                  "NOFOREGROUND"},
                 1,
                 "has no VelorinEstimateForeground"},
        BadInput{"MaskWithoutBand",
                 {"--trimap-from-mask", "@/trimap.png", "@/out.png"},
                 2,
                 "--trimap-from-mask needs --band N"},
        BadInput{"NegativeBand",
                 {"--trimap-from-mask", "@/trimap.png", "--band", "-1", "@/out.png"},
                 2,
                 "--band wants a whole number"},
        BadInput{
            "SplitAboveOne",
            {"--trimap-from-mask", "@/trimap.png", "--band", "3", "--split", "1.5", "@/out.png"},
            2,
            "--split wants a fraction from 0 to 1"},
        BadInput{"BandWithoutMask",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--band", "3"},
                 2,
                 "--band and --split need --trimap-from-mask"},
        BadInput{"MaskMissing",
                 {"--trimap-from-mask", "@/none.png", "--band", "3", "@/out.png"},
                 1,
                 "none.png: no such file"},
        BadInput{"ColourMask",
                 {"--trimap-from-mask", "@/image.png", "--band", "3", "@/out.png"},
                 1,
                 "image.png: not a mask: a mask is a grey picture"},
        BadInput{"MaskToLossyFile",
                 {"--trimap-from-mask", "@/trimap.png", "--band", "3", "@/out.jpg"},
                 1,
                 "out.jpg: cannot write a matte as '.jpg'"},
        BadInput{"CutoutNotPng",
                 {"@/image.png", "@/trimap.png", "@/out.png", "--cutout", "@/c.jpg", "--library",
                  "FAKE"},
                 1,
                 "c.jpg: a cut-out is written as PNG"}),
    [](const auto& row) { return std::string(row.param.name); });

// --jobs runs cases at once: the same lines, log, CSV rows (in case order) and mattes as one case
// at a time on one thread, but for the times.
TEST_F(VelorinMatte, JobsKeepTheCaseOrderAndTheMattes) {
    const fs::path data = m_Dir / "data";
    for (int i = 0; i < 7; ++i) {
        const fs::path dir = data / ("case" + std::to_string(i));
        fs::create_directories(dir);
        // Two red bytes and one unknown trimap value change with i, so no two cases share the same
        // input and a matte or row that ended up under the wrong case can be noticed.
        SaveRed(dir / "image.png", {{9, 51 + i, 102, 9, 255}, {9, i, 255, 9, 51}});
        SaveGrey(dir / "trimap.png", {{0, 100, 200, 255, 128}, {0, 100 + i, 200, 255, 128}});
    }
    if (fs::create_directories(data / "unreadable")) {
        // A case that fails to load takes part too, so its messages and its row must also come out
        // in the same place at any number of jobs.
        std::ofstream(data / "unreadable" / "image.png") << "not a picture";
    }
    // Runs the dataset with the extra options, writing mattes and CSV under the tag, and returns
    // the output with the times masked. What is left must be equal from run to run.
    const auto run = [&](const std::string& tag, std::vector<std::string> extra) {
        std::vector<std::string> args{
            "--dataset", data.string(), "--library", VELORIN_MATTING_LIBRARY,
            "--out",     Path(tag),     "--csv",     Path(tag + ".csv")};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = Run(args);
        // The pattern also matches inside "median_ms 1.5" in the summary, so that time is masked
        // as well.
        r.out = std::regex_replace(r.out, std::regex("ms [0-9.]+"), "ms T");
        std::vector<std::vector<std::string>> csv = CsvRows(ReadText(m_Dir / (tag + ".csv")));
        for (std::vector<std::string>& row : csv) {
            // Column 4 is the time. An empty field stays empty, so a time that appears or goes
            // missing in one run is still seen as a difference. The header's "ms" becomes T in
            // every run alike.
            row.at(4) = row.at(4).empty() ? "" : "T";
        }
        return std::make_pair(r, csv);
    };
    // The reference: one thread and no --jobs. Every later run is compared with it and not with
    // fixed values, since the real library makes the mattes.
    const auto [one, oneCsv] = run("one", {"--threads", "1"});
    ASSERT_EQ(one.exitCode, 1) << one.err; // the unreadable case
    // First fewer jobs than the eight cases, so that a job must take up further ones, then as many
    // jobs as cases but fewer threads than jobs.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--jobs", "3"},
          std::vector<std::string>{"--jobs", "8", "--threads", "4"}}) {
        const auto [many, manyCsv] = run("many", extra);
        EXPECT_EQ(many.exitCode, one.exitCode) << extra[1];
        EXPECT_EQ(many.out, one.out) << extra[1];
        // Standard error is compared without any masking, so progress and error lines must come in
        // case order and must not carry times.
        EXPECT_EQ(many.err, one.err) << extra[1];
        EXPECT_EQ(manyCsv, oneCsv) << extra[1];
        for (int i = 0; i < 7; ++i) {
            const std::string name = "case" + std::to_string(i) + ".png";
            // The grey values have to be equal, not just close: neither the jobs nor the number of
            // threads may change a matte.
            EXPECT_EQ(ReadGrey(m_Dir / "many" / name), ReadGrey(m_Dir / "one" / name)) << name;
        }
    }
}

// --threads is the total for the run, and each call into the library gets an equal share rounded
// down: 3 threads for 2 jobs give 1, and 10 for 4 give 2. With neither option set the result is 0,
// meaning that no number was asked for.
TEST(MatteOptions, JobsShareTheThreads) {
    velorin::tools::MatteOptions options;
    EXPECT_EQ(velorin::tools::ThreadsPerCall(options), 0);
    options.threads = 3;
    EXPECT_EQ(velorin::tools::ThreadsPerCall(options), 3);
    options.jobs = 2;
    EXPECT_EQ(velorin::tools::ThreadsPerCall(options), 1);
    options.threads = 10;
    options.jobs = 4;
    EXPECT_EQ(velorin::tools::ThreadsPerCall(options), 2);
    options.threads = 0;
    // Over a million jobs exceed the threads of any usual machine, so a plain division would give
    // 0. That value already stands for no number asked for, so the share has to stop at 1.
    options.jobs = 1 << 20;
    EXPECT_EQ(velorin::tools::ThreadsPerCall(options), 1);
}

// The text must be three whole numbers with commas and nothing else: no space, no plus sign, no
// empty part and no trailing comma. 2147483647 is the largest int and is accepted, and one more is
// refused rather than wrapped. Negative numbers pass at this stage, as the test is of the form and
// not of the useful range.
TEST(MatteOptions, ParamsAreExactlyThreeIntegers) {
    const std::array<std::pair<const char*, bool>, 9> cases{{{"4,5,5", true},
                                                             {"-1,0,2147483647", true},
                                                             {"1,2", false},
                                                             {"1,2,3,", false},
                                                             {"1,2,3,4", false},
                                                             {"1, 2,3", false},
                                                             {"+1,2,3", false},
                                                             {"1,,3", false},
                                                             {"1,2,2147483648", false}}};
    for (const auto& [text, ok] : cases) {
        // The sevens occur in none of the texts, so they show whether a refused text has changed
        // params. It must not do so even when its first numbers were good, as in "1,2,2147483648".
        std::array<int, 3> params{7, 7, 7};
        EXPECT_EQ(velorin::tools::ParseParams(text, params), ok) << text;
        if (!ok) {
            EXPECT_EQ(params, (std::array<int, 3>{7, 7, 7})) << text;
        }
    }
}
