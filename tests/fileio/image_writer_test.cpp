// SPDX-License-Identifier: MIT
#include "fileio/image_writer.h"
#include "sample_image.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace GdipSaveImage {
namespace {

using velorin::fileio::test::Bgr;
using velorin::fileio::test::PathOf;
using velorin::fileio::test::Pattern;
using velorin::fileio::test::PixelAt;
using velorin::fileio::test::ReadAll;
using velorin::fileio::test::WriteAll;
namespace fs = std::filesystem;

// A marker value that a failed lookup must leave in place. The tests compare against it, so no
// encoder table used here may hold this id.
constexpr Clsid kUntouched = {0xDEADBEEFu, 1u, 2u, 3u};

// One lookup and the answer it must give: a position counted from one, or -1 when no encoder has
// the type.
struct LookupCase {
    const char* mimeType;
    int position;
};

// Runs the lookup test once for each LookupCase listed below, against the writer's own encoder
// table.
class EncoderLookup : public testing::TestWithParam<LookupCase> {};

// Checks the returned position and the id together. Position 3, for example, must come with the id
// stored in Encoders()[2], since the result counts from one and the table from zero.
TEST_P(EncoderLookup, FindsFirstMatchIgnoringCaseCountingFromOne) {
    Clsid clsid = kUntouched;
    EXPECT_EQ(GetEncoderClsid(GetParam().mimeType, clsid), GetParam().position);
    if (GetParam().position > 0) {
        EXPECT_EQ(clsid, Encoders()[static_cast<std::size_t>(GetParam().position - 1)].ClassId);
    } else {
        // A failed lookup may not write to the output argument, so callers can rely on its earlier
        // value.
        EXPECT_EQ(clsid, kUntouched);
    }
}

// The types image/bm and image/bmpx rule out a match on a mere prefix, in either direction. The
// mixed capitals show that case is ignored for both halves of the type.
INSTANTIATE_TEST_SUITE_P(MimeTypes, EncoderLookup,
                         testing::Values(LookupCase{"Image/bmp", 1}, LookupCase{"IMAGE/JPEG", 2},
                                         LookupCase{"image/png", 3}, LookupCase{"Image/gif", 4},
                                         LookupCase{"image/tiff", -1}, LookupCase{"image/bm", -1},
                                         LookupCase{"image/bmpx", -1}, LookupCase{"", -1}));

// Passes a table of its own, because the duplicate rule needs two entries of the same type with
// different ids.
TEST(EncoderLookupTable, DuplicateTypeGivesFirstAndEmptyTableGivesMinusOne) {
    const ImageCodecInfo table[] = {
        {{1, 0, 0, 0}, u"image/bmp", nullptr},
        {{2, 0, 0, 0}, u"image/gif", nullptr},
        {{3, 0, 0, 0}, u"image/gif", nullptr},
    };
    Clsid clsid = kUntouched;
    // The search passes id 1 and stops at the second entry, so it gives 2 and id {2, 0, 0, 0}; the
    // later entry with id 3 is not reached.
    EXPECT_EQ(GetEncoderClsid(table, "Image/GIF", clsid), 2);
    EXPECT_EQ(clsid, (Clsid{2, 0, 0, 0}));
    // Reset first, because the successful lookup above has written to clsid and the last check
    // needs the marker back.
    clsid = kUntouched;
    EXPECT_EQ(GetEncoderClsid(std::span<const ImageCodecInfo>{}, "image/bmp", clsid), -1);
    EXPECT_EQ(clsid, kUntouched);
}

// Null counts as having no text, so it must be accepted and not read through.
TEST(PtrToStringTest, ConvertsUtf16AndGivesEmptyForNothing) {
    EXPECT_EQ(PtrToString(u""), "");
    EXPECT_EQ(PtrToString(nullptr), "");
    EXPECT_EQ(PtrToString(u"image/bmp"), "image/bmp");
    // The result is UTF-8: each of the two characters takes three bytes, written as escapes so
    // that the check doesn't depend on the encoding of narrow literals.
    EXPECT_EQ(PtrToString(u"遮罩"), "\xE9\x81\xAE\xE7\xBD\xA9");
}

// Gives each test a temporary folder of its own, deleted with the fixture, so tests can reuse file
// names without seeing each other's output.
class WriterTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_Dir.isValid()); }

    // Builds a UTF-8 path inside the folder; nothing is created.
    std::string File(const char* name) const { return m_Dir.filePath(name).toStdString(); }

    // Counts subfolders as well as files, so a folder made on the way to a failed write is noticed
    // too.
    bool DirIsEmpty() const {
        return QDir(m_Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }

    QTemporaryDir m_Dir;
};

// One output format, with the number SaveImage takes for it and how far the pixels read back may
// differ.
struct FormatCase {
    const char* name;
    int format;
    const char* file;
    int tolerance; // largest channel difference read back; -1 checks the size only
};

// Takes the parameter through WithParamInterface because WriterTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class WriterFormat : public WriterTest, public testing::WithParamInterface<FormatCase> {};

// 5 wide, so each row carries a padding byte the writer must skip.
TEST_P(WriterFormat, WritesFileThatReadsBack) {
    const auto& c = GetParam();
    const auto img = Pattern(5, 3);
    const std::string path = File(c.file);
    ASSERT_TRUE(SaveImage(img, path, c.format, 100, 0));

    // Reads the file with Qt's own decoder, so the check covers what another program would see and
    // not just the bytes written.
    const QImage back(QString::fromStdString(path));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.width(), 5);
    EXPECT_EQ(back.height(), 3);
    // The pattern changes sharply from pixel to pixel, which JPEG reproduces poorly. Its colours
    // are checked on a smooth picture in the next test.
    if (c.tolerance < 0) {
        return;
    }
    // A tolerance of 0 demands exact channels, as for BMP and PNG; GIF may differ by up to 8
    // because its colours go through a palette.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Bgr want = PixelAt(img, x, y);
            const Bgr got = PixelAt(back, x, y);
            EXPECT_NEAR(got.b, want.b, c.tolerance) << "pixel " << x << "," << y;
            EXPECT_NEAR(got.g, want.g, c.tolerance) << "pixel " << x << "," << y;
            EXPECT_NEAR(got.r, want.r, c.tolerance) << "pixel " << x << "," << y;
        }
    }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, WriterFormat,
                         testing::Values(FormatCase{"Bmp", 1, "a.bmp", 0},
                                         FormatCase{"Jpeg", 2, "a.jpg", -1},
                                         FormatCase{"Png", 3, "a.png", 0},
                                         FormatCase{"Gif", 4, "a.gif", 8}),
                         [](const auto& p) { return std::string(p.param.name); });

// Neighbouring pixels differ by at most 4 in a channel, a gradient that JPEG keeps closely, so a
// small tolerance is enough to catch swapped channels or shifted rows.
TEST_F(WriterTest, SmoothPictureSurvivesJpegClosely) {
    velorin::image::Cimage img;
    ASSERT_TRUE(img.CreateNewImage(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const auto stride = static_cast<std::size_t>(img.Stride());
            const auto p = img.Pixels().subspan(static_cast<std::size_t>(y) * stride +
                                                3 * static_cast<std::size_t>(x));
            // None of the three casts wraps: at the far corner (31, 31) blue is 184, green 173 and
            // red 164.
            p[0] = static_cast<std::uint8_t>(4 * x + 60);
            p[1] = static_cast<std::uint8_t>(3 * y + 80);
            p[2] = static_cast<std::uint8_t>(2 * (x + y) + 40);
        }
    }
    ASSERT_TRUE(SaveImage(img, File("smooth.jpg"), 2, 95, 0));
    const QImage back(m_Dir.filePath("smooth.jpg"));
    ASSERT_EQ(back.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Bgr want = PixelAt(img, x, y);
            const Bgr got = PixelAt(back, x, y);
            EXPECT_NEAR(got.b, want.b, 6);
            EXPECT_NEAR(got.g, want.g, 6);
            EXPECT_NEAR(got.r, want.r, 6);
        }
    }
}

// Compares whole files: a quality outside the range must give the same bytes as the nearest end of
// it.
TEST_F(WriterTest, JpegQualityIsClampedToZeroToHundred) {
    const auto img = Pattern(16, 3);
    const auto bytes = [&](int quality) {
        const std::string path =
            m_Dir.filePath(QStringLiteral("q%1.jpg").arg(quality)).toStdString();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return a string.
        EXPECT_TRUE(SaveImage(img, path, 2, quality, 0));
        return ReadAll(path);
    };
    const std::string q0 = bytes(0);
    const std::string q80 = bytes(80);
    const std::string q100 = bytes(100);
    EXPECT_EQ(bytes(-5), q0);
    EXPECT_EQ(bytes(250), q100);
    // Without these two checks a writer that ignored quality altogether would pass.
    EXPECT_NE(q80, q0);
    EXPECT_NE(q80, q100);
}

TEST_F(WriterTest, OtherFormatsIgnoreQuality) {
    const auto img = Pattern(5, 3);
    // The names carry no extension, so only the format number selects the encoder. Each round
    // writes over the files of the one before.
    for (const int format : {1, 3, 4}) {
        ASSERT_TRUE(SaveImage(img, File("low"), format, -5, 0));
        ASSERT_TRUE(SaveImage(img, File("high"), format, 250, 0));
        EXPECT_EQ(ReadAll(File("low")), ReadAll(File("high"))) << "format " << format;
    }
}

TEST_F(WriterTest, UnknownFormatOrEmptyImageWritesNothing) {
    const auto img = Pattern(5, 3);
    // 0 and 5 lie just outside the valid numbers 1 to 4.
    for (const int format : {0, 5, -1}) {
        EXPECT_FALSE(SaveImage(img, File("x.bmp"), format, 80, 0)) << "format " << format;
    }
    // A default-constructed picture has no pixels to write, so even a valid format must be
    // refused.
    const velorin::image::Cimage empty;
    EXPECT_FALSE(SaveImage(empty, File("x.bmp"), 1, 80, 0));
    EXPECT_TRUE(DirIsEmpty());
}

TEST_F(WriterTest, MissingFolderGivesFalseAndNoFile) {
    const auto img = Pattern(5, 3);
    EXPECT_FALSE(SaveImage(img, File("no/such/folder/x.bmp"), 1, 80, 0));
    // The missing folders must not have been created either.
    EXPECT_TRUE(DirIsEmpty());
    // The failed save must leave the source picture alone, checked at its last pixel.
    EXPECT_EQ(PixelAt(img, 4, 2), PixelAt(Pattern(5, 3), 4, 2));
}

// GIF cannot hold a side above 65535, so this write fails after the file was opened.
TEST_F(WriterTest, FailedWriteKeepsExistingFileAndLeavesNoTemporary) {
    velorin::image::Cimage wide;
    ASSERT_TRUE(wide.CreateNewImage(70000, 1));
    const fs::path target = PathOf(m_Dir.filePath("keep.gif"));
    WriteAll(target, "old content");
    EXPECT_FALSE(SaveImage(wide, target.string(), 4, 80, 0));
    EXPECT_EQ(ReadAll(target), "old content");
    // One file means just the target: a temporary left behind would make it two.
    EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(WriterTest, ChineseFolderAndFileName) {
    ASSERT_TRUE(QDir(m_Dir.path()).mkdir(QStringLiteral("图像")));
    const QString path = m_Dir.filePath(QStringLiteral("图像/遮罩.bmp"));
    const auto img = Pattern(5, 3);
    ASSERT_TRUE(SaveImage(img, path.toStdString(), 1, 80, 0));
    // Looks the file up by its proper name, so a path taken in the wrong encoding, which would
    // create a differently named file, fails here.
    EXPECT_TRUE(fs::exists(PathOf(path)));
    const QImage back(path);
    ASSERT_EQ(back.size(), QSize(5, 3));
    EXPECT_EQ(PixelAt(back, 2, 1), PixelAt(img, 2, 1));
}

// PNG stores resolution as whole dots per metre, so the dots per inch passed in come back
// converted and rounded, the same on both axes.
TEST_F(WriterTest, ResolutionInDotsPerInchIsRecorded) {
    const auto img = Pattern(5, 3);
    ASSERT_TRUE(SaveImage(img, File("r.png"), 3, 80, 300));
    const QImage back(m_Dir.filePath("r.png"));
    EXPECT_EQ(back.dotsPerMeterX(), 11811); // 300 / 0.0254 = 11811.02
    EXPECT_EQ(back.dotsPerMeterY(), 11811);
}

} // namespace
} // namespace GdipSaveImage
