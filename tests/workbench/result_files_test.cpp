// SPDX-License-Identifier: MIT
// The workbench's files written and read back through Qt's own readers.
#include "tests/fileio/sample_image.h"
#include "workbench/result_files.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

namespace velorin::workbench {
namespace {

namespace fs = std::filesystem;

// Puts small pixel buffers through the workbench's picture writers and loads the files again, with
// LoadGreyPicture or a plain QImage, to compare sizes and values. The buffers carry row padding or
// low alpha, so a wrong stride or a premultiplied colour shows up as a wrong pixel. Refused
// suffixes, a folder that does not exist and an absent file must each give a reason text. Every
// test works in a folder of its own, made before its body runs and removed with its contents
// afterwards.
class ResultFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // The running test's name is part of the folder's, so tests of this fixture run side by
        // side do not share files.
        m_Dir = fs::temp_directory_path() /
                ("velorin_workbench_files_" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(m_Dir);
    }

    void TearDown() override { fs::remove_all(m_Dir); }

    std::string PathOf(const std::string& name) const { return (m_Dir / name).string(); }

    fs::path m_Dir;
};

// A 5 x 2 trimap in rows of 8 bytes; the padding holds a value no pixel has.
const std::vector<std::uint8_t> kTrimap{0, 127, 255, 127, 0, 9, 9, 9, 255, 255, 127, 0, 0, 9, 9, 9};

TEST_F(ResultFilesTest, TrimapIsWrittenAsPngOrBmpBySuffixAndReadsBackItsValues) {
    // The upper-case suffix checks that the format is picked without regard to case.
    for (const char* name : {"t.png", "t.BMP"}) {
        const std::string path = PathOf(name);
        std::string reason;
        // The braces give the bytes, the stride of 8, then width 5 and height 2.
        ASSERT_TRUE(SaveTrimapPicture(path, {kTrimap, 8, 5, 2}, reason)) << name;
        const auto grey = LoadGreyPicture(path, reason);
        ASSERT_TRUE(grey) << reason;
        EXPECT_TRUE(grey->Grey);
        EXPECT_EQ(grey->Width, 5);
        EXPECT_EQ(grey->Height, 2);
        for (std::size_t y = 0; y < 2; ++y) {
            for (std::size_t x = 0; x < 5; ++x) {
                // Each side is indexed by its own stride: x 2, y 1 is byte 10 of the source, 127,
                // wherever the loaded row starts.
                EXPECT_EQ(grey->Values[y * static_cast<std::size_t>(grey->Stride) + x],
                          kTrimap[y * 8 + x])
                    << name << " " << x << ", " << y;
            }
        }
    }
}

TEST_F(ResultFilesTest, AFailedSaveSaysWhyAndLeavesNoFile) {
    const std::vector<std::uint8_t> rgba(std::size_t{40}, 7); // 5 x 2 pixels
    // Nothing creates the folder "gone", so a save to this path has nowhere to put its file.
    const std::string missing = PathOf("gone/x.png");

    struct Case {
        const char* what;
        std::string path;
        std::function<bool(const std::string&, std::string&)> save;
        const char* reason;
    };

    const auto trimap = [](const std::string& p, std::string& r) {
        return SaveTrimapPicture(p, {kTrimap, 8, 5, 2}, r);
    };
    // The first case has a folder but a refused suffix; the others have an accepted suffix but no
    // folder, so the two reasons cannot be confused.
    const Case cases[] = {
        {"trimap as JPEG", PathOf("t.jpg"), trimap, "只能存为 PNG 或 BMP。"},
        {"trimap, no folder", missing, trimap, "无法写入："},
        {"alpha, no folder", missing,
         [](const std::string& p, std::string& r) {
             return SaveAlphaPicture(p, {kTrimap, 8, 5, 2}, r);
         },
         "无法写入："},
        {"cut-out, no folder", missing,
         [&rgba](const std::string& p, std::string& r) { return SaveRgbaPng(p, rgba, 5, 2, r); },
         "无法写入："},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(c.save(c.path, reason)) << c.what;
        // Only the beginning is compared, which leaves the writers free to add detail after it.
        EXPECT_TRUE(reason.starts_with(c.reason)) << c.what << ": " << reason;
        EXPECT_FALSE(fs::exists(c.path)) << c.what;
    }
}

TEST_F(ResultFilesTest, AlphaIsAnEightBitGreyPictureOfTheUsedBytesInTheTypedFormat) {
    for (const char* name : {"a.png", "a.BMP", "a.tif", "a.tiff"}) {
        const std::string path = PathOf(name);
        std::string reason;
        ASSERT_TRUE(SaveAlphaPicture(path, {kTrimap, 8, 5, 2}, reason)) << name << reason;
        const QImage back(QString::fromStdString(path));
        EXPECT_TRUE(back.isGrayscale()) << name;
        ASSERT_EQ(back.size(), QSize(5, 2)) << name;
        // These pixels are bytes 1, 12 and 8 of the source. Had the padding been taken for pixels,
        // the second row would start at byte 5 and read 9 instead of 255.
        EXPECT_EQ(qGray(back.pixel(1, 0)), 127) << name;
        EXPECT_EQ(qGray(back.pixel(4, 1)), 0) << name;
        EXPECT_EQ(qGray(back.pixel(0, 1)), 255) << name;
    }
    std::string reason;
    EXPECT_FALSE(SaveAlphaPicture(PathOf("a.jpg"), {kTrimap, 8, 5, 2}, reason));
    EXPECT_EQ(reason, "只能存为 PNG、BMP 或 TIFF。");
    EXPECT_FALSE(fs::exists(PathOf("a.jpg")));
}

// Trimaps, masks and ground truth follow a photo's orientation tag as the photo does.
TEST_F(ResultFilesTest, AGreyPictureIsTurnedAsItsOrientationTagSays) {
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(200);
    const std::string path = PathOf("turned.jpg");
    fileio::test::WriteAll(path, [&grey] {
        const std::vector<std::uint8_t> bytes = fileio::test::TurnedJpeg(grey);
        return std::string(bytes.begin(), bytes.end());
    }());
    std::string reason;
    const auto turned = LoadGreyPicture(path, reason, true);
    ASSERT_TRUE(turned) << reason;
    // A quarter turn swaps the sides, 4 x 2 to 2 x 4, which a half turn or an ignored tag would
    // not.
    EXPECT_EQ(turned->Width, 2);
    EXPECT_EQ(turned->Height, 4);
    EXPECT_EQ(turned->Unit.size(), 8U);
}

TEST_F(ResultFilesTest, CutoutKeepsUnpremultipliedColoursUnderLowAlpha) {
    // At alpha 3, premultiplying would store red 200 as 2, and dividing back would give 170, so
    // only untouched colours compare equal.
    const std::vector<std::uint8_t> rgba{200, 100, 50, 3, 1, 2, 3, 255};
    const std::string path = PathOf("c.png");
    std::string reason;
    ASSERT_TRUE(SaveRgbaPng(path, rgba, 2, 1, reason));
    // The conversion fixes the byte order as red, green, blue, alpha, whatever format the reader
    // chose.
    const QImage back =
        QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(back.size(), QSize(1 + 1, 1));
    const std::span<const uchar> row(back.constScanLine(0), 8);
    EXPECT_EQ((std::vector<std::uint8_t>(row.begin(), row.end())), rgba);
}

TEST_F(ResultFilesTest, AColourPictureIsNotGreyAndAMissingOneSaysWhy) {
    QImage colour(3, 1, QImage::Format_RGB888);
    colour.fill(QColor(255, 255, 255));
    // One pixel, the last, is off grey by a single step in blue; that alone must clear the Grey
    // flag.
    colour.setPixelColor(2, 0, QColor(128, 128, 127));
    const std::string path = PathOf("colour.png");
    ASSERT_TRUE(colour.save(QString::fromStdString(path)));
    std::string reason;
    const auto grey = LoadGreyPicture(path, reason);
    // Colour is not a load failure: the picture is returned and only its flag tells.
    ASSERT_TRUE(grey);
    EXPECT_FALSE(grey->Grey);
    EXPECT_FALSE(LoadGreyPicture(PathOf("absent.png"), reason));
    EXPECT_EQ(reason, "文件不存在。");
}

} // namespace
} // namespace velorin::workbench
