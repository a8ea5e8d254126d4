// SPDX-License-Identifier: MIT
#include "fileio/picture_loader.h"
#include "fileio/picture_rows.h"
#include "image/cimage.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

namespace velorin::fileio {
namespace {

namespace fs = std::filesystem;

// Pixel (x, y): red 40 x, green 50 y, blue 99.
QImage MarkedImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // In a 5 x 3 picture no two pixels are alike, so swapped axes, channels or rows show
            // up. Pixel (4, 2) is red 160, green 100, blue 99.
            image.setPixelColor(x, y, QColor(40 * x, 50 * y, 99));
        }
    }
    return image;
}

// Works in a folder under the system's temporary directory. The test's own name is part of the
// folder name, which keeps the tests of this fixture apart.
class PictureLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        m_Dir =
            fs::temp_directory_path() /
            ("velorin_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Accepts a folder that already exists, so one left by an interrupted run does not stop
        // the test.
        fs::create_directories(m_Dir);
    }

    // Runs after a fatal assertion in the test body too, so failed tests also clean up.
    void TearDown() override { fs::remove_all(m_Dir); }

    std::string PathOf(const std::string& name) const { return (m_Dir / name).string(); }

    // Returns the full path so that a case table can create its file in place. The stream closes
    // on return, so the bytes are written before the caller opens the file. No bytes at all still
    // creates a file, of length zero.
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    }

    fs::path m_Dir;
};

// Follows a picture all the way: saved by Qt, decoded by DecodePicture, then imported into a
// Cimage whose bytes are compared one by one.
TEST_F(PictureLoaderTest, LosslessFilesGiveTheirExactPixelsWhateverResolutionTheyStore) {
    for (const char* format : {"BMP", "PNG"}) {
        QImage image = MarkedImage(5, 3);
        image.setDotsPerMeterX(11811); // 300 dots per inch: must not scale the import
        // Differs from the horizontal value, so an import that scaled by resolution would also
        // distort the shape.
        image.setDotsPerMeterY(2000);
        const std::string path = PathOf(std::string("marked.") + format);
        ASSERT_TRUE(image.save(QString::fromStdString(path), format));
        const auto picture = DecodePicture(path);
        ASSERT_TRUE(picture) << format;
        image::Cimage img;
        ASSERT_TRUE(img.LoadPictureFromStdPicture(&*picture));
        ASSERT_EQ(img.Width(), 5) << format;
        ASSERT_EQ(img.Height(), 3) << format;
        // Five pixels take 15 bytes, and rows are padded to a multiple of four.
        ASSERT_EQ(img.Stride(), 16);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Rows run from the top and start Stride bytes apart. Pixel (4, 2) is at 2 * 16 +
                // 3 * 4 = 44, where the bytes 99, 100, 160 are expected: blue, green, red.
                const auto o =
                    static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride()) +
                    3 * static_cast<std::size_t>(x);
                EXPECT_EQ(img.Pixels()[o], 99) << format << " " << x << ", " << y;
                EXPECT_EQ(img.Pixels()[o + 1], 50 * y);
                EXPECT_EQ(img.Pixels()[o + 2], 40 * x);
            }
        }
    }
}

// JPEG is lossy, so this uses a single flat colour and allows each channel a difference of 4.
TEST_F(PictureLoaderTest, AJpegGivesItsSizeAndNearlyItsColour) {
    QImage image(33, 17, QImage::Format_RGB888);
    image.fill(QColor(200, 120, 40));
    const std::string path = PathOf("plain.jpg");
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG", 95));
    const auto picture = DecodePicture(path);
    ASSERT_TRUE(picture);
    const gdi::Bitmap& bits = picture->Pixels();
    EXPECT_EQ(bits.Width, 33);
    EXPECT_EQ(bits.Height, 17);
    // 33 pixels take 99 bytes, padded to 100.
    EXPECT_EQ(bits.Stride, 100);
    // Row 8, column 16 of the 33 x 17 picture: 8 * 100 + 3 * 16 = 848.
    const std::size_t centre = 8 * static_cast<std::size_t>(bits.Stride) + 3 * std::size_t{16};
    // The picture was filled with red 200, green 120, blue 40, so the blue byte comes first here.
    EXPECT_NEAR(bits.Bits[centre], 40, 4);
    EXPECT_NEAR(bits.Bits[centre + 1], 120, 4);
    EXPECT_NEAR(bits.Bits[centre + 2], 200, 4);
}

// A BMP header that claims 20000 x 20000 pixels (1.2 GB decoded) and carries none of them.
std::vector<std::uint8_t> BombBmp() {
    // Just the two BMP headers, 14 + 40 bytes, with every field not set below left at zero.
    std::vector<std::uint8_t> b(54, 0);
    // Writes a number lowest byte first, as BMP stores it: 20000 is 0x4E20 and becomes 20 4E 00
    // 00.
    const auto put32 = [&b](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    b[0] = 'B';
    b[1] = 'M';
    // The claimed file size agrees with the claimed picture: 20000 rows of 60000 bytes plus the
    // headers. The sum still fits in 32 bits.
    put32(2, 54 + 1200000000U);
    put32(10, 54);
    put32(14, 40);
    put32(18, 20000);
    put32(22, 20000);
    // This field and the next are 16 bits wide; their values, 1 plane and 24 bits per pixel, fit
    // in the low byte and the high byte stays zero.
    b[26] = 1;
    b[28] = 24;
    put32(34, 1200000000U);
    return b;
}

// Each bad input must make both overloads of DecodePicture fail, and the one with a reason must
// give the exact text shown to the user.
TEST_F(PictureLoaderTest, WhatCannotBeDecodedSafelyFailsTheLoadSayingWhy) {
    const std::string text = "not a picture at all";

    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };

    // Building the table also writes the files, so they all exist before the loop starts. The
    // cases show that content decides and not the extension: text named .jpg is not recognised,
    // while a bare JPEG signature is recognised and then found damaged.
    const Case cases[] = {
        {"missing file", PathOf("absent.jpg"), "文件不存在。"},
        {"folder", m_Dir.string(), "文件不存在。"},
        {"empty file", WriteBytes("empty.bmp", {}), "不是可识别的图像格式。"},
        {"text named jpg", WriteBytes("text.jpg", {text.begin(), text.end()}),
         "不是可识别的图像格式。"},
        {"jpeg signature only", WriteBytes("head.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}),
         "图像数据无效或已损坏。"},
        // Qt's allocation guard refuses the header before our own size check sees it.
        {"size beyond the limit", WriteBytes("bomb.bmp", BombBmp()), "图像数据无效或已损坏。"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodePicture(c.path)) << c.name;
        std::string reason;
        EXPECT_FALSE(DecodePicture(c.path, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    // Starts with old text to show that a successful load replaces whatever the caller's string
    // held.
    std::string reason = "stale";
    const std::string good = PathOf("good.png");
    ASSERT_TRUE(MarkedImage(2, 2).save(QString::fromStdString(good)));
    EXPECT_TRUE(DecodePicture(good, reason));
    EXPECT_EQ(reason, "");
}

TEST_F(PictureLoaderTest, ATruncatedJpegDoesNotCrashTheDecoder) {
    const std::string whole = PathOf("whole.jpg");
    ASSERT_TRUE(MarkedImage(64, 64).save(QString::fromStdString(whole), "JPG"));
    const auto size = fs::file_size(whole);
    // Cutting the file in half keeps the headers at the front and loses the later picture data.
    fs::resize_file(whole, size / 2);
    const auto picture = DecodePicture(whole); // a partial decode may be returned
    // Both outcomes are accepted; what matters is that the call returns. If a picture does come
    // back, it must have the full width the header gives.
    if (picture) {
        EXPECT_EQ(picture->Pixels().Width, 64);
    }
}

// Every format a decoder may hand back converts to the colours QImage::pixel reads, with the
// row padding of our buffer left alone. The pictures are opaque, so alpha plays no part.
TEST(CopyAsBgr, EveryDecoderFormatGivesThePixelsColours) {
    // Colours every format but the 16-bit and 1-bit ones holds exactly.
    QImage reference(5, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            // All values stay within 0 to 255. Pixel (4, 1), for example, is red 72, green 192,
            // blue 247. The ten pixels all differ and fit easily in an indexed palette.
            reference.setPixel(x, y, qRgb(8 * (5 * y + x), 4 * (60 - 3 * x), 255 - 8 * y));
        }
    }
    QImage grey(5, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Equal channels survive the conversion to grey unchanged; pixel (4, 1) is 161 in all
            // three.
            grey.setPixel(x, y, qRgb(40 * x + y, 40 * x + y, 40 * x + y));
        }
    }

    // The truth pointers refer to the local pictures above, which must outlive the table.
    struct Case {
        const char* name;
        QImage picture;
        const QImage* truth; // the colours it must give; null: its own (a lossy format)
    };

    // RGB16 and Mono have already lost colour when they are made from the reference, so they are
    // compared with what QImage reads from them.
    const std::vector<Case> cases{
        {"RGB32", reference, &reference},
        {"ARGB32", reference.convertToFormat(QImage::Format_ARGB32), &reference},
        {"ARGB32_Premultiplied", reference.convertToFormat(QImage::Format_ARGB32_Premultiplied),
         &reference},
        {"RGB888", reference.convertToFormat(QImage::Format_RGB888), &reference},
        {"BGR888", reference.convertToFormat(QImage::Format_BGR888), &reference},
        {"Indexed8", reference.convertToFormat(QImage::Format_Indexed8), &reference},
        {"RGB16", reference.convertToFormat(QImage::Format_RGB16), nullptr},
        {"RGBA64", reference.convertToFormat(QImage::Format_RGBA64), &reference},
        {"Grayscale8", grey, &grey},
        {"Grayscale16", grey.convertToFormat(QImage::Format_Grayscale16), &grey},
        {"Mono", reference.convertToFormat(QImage::Format_Mono), nullptr},
    };
    for (const Case& c : cases) {
        constexpr int kStride = 20;              // 15 bytes of pixels, 5 of padding
        // The filler 7 makes a write to the padding visible.
        std::vector<std::uint8_t> pixels(40, 7); // two rows
        ASSERT_TRUE(CopyAsBgr(c.picture, pixels, kStride)) << c.name;
        const QImage& truth = c.truth != nullptr ? *c.truth : c.picture;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 5; ++x) {
                const QRgb want = truth.pixel(x, y);
                // Pixel (4, 1) starts at 20 + 12 = 32, so the last row's pixels end at byte 34.
                const std::size_t o = static_cast<std::size_t>(y) * kStride + 3 * std::size_t(x);
                EXPECT_EQ(pixels[o], qBlue(want)) << c.name << " " << x << "," << y;
                EXPECT_EQ(pixels[o + 1], qGreen(want)) << c.name << " " << x << "," << y;
                EXPECT_EQ(pixels[o + 2], qRed(want)) << c.name << " " << x << "," << y;
            }
            for (int p = 15; p < kStride; ++p) {
                EXPECT_EQ(pixels[static_cast<std::size_t>(y) * kStride + std::size_t(p)], 7)
                    << c.name;
            }
        }
    }
    // Of these 34 bytes the first row takes 20 with its padding, which leaves 14 for the 15 the
    // second row needs. The copy must refuse and not write past the end.
    std::vector<std::uint8_t> small(20 + 15 - 1); // the last row one byte short
    EXPECT_FALSE(CopyAsBgr(reference, small, 20));
    EXPECT_FALSE(CopyAsBgr(QImage(), small, 20));
}

} // namespace
} // namespace velorin::fileio
