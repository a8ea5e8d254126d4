// SPDX-License-Identifier: MIT
#include "fileio/image_writer.h"
#include "fileio/picture_loader.h"
#include "fileio/picture_rows.h"
#include "image/cimage.h"
#include "tests/fileio/sample_image.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace velorin::fileio {
namespace {

namespace fs = std::filesystem;

// Pixel (x, y): red 40 x, green 50 y, blue 99.
QImage MarkedImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // QColor takes channels from 0 to 255, so x may go up to 6 (240) and y up to 5 (250);
            // larger pictures need another pattern.
            image.setPixelColor(x, y, QColor(40 * x, 50 * y, 99));
        }
    }
    return image;
}

// Gives each test its own folder under the system's temporary directory, named after the gtest
// seed and the running test, so that tests using the same file names do not meet.
class PictureLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        m_Dir =
            fs::temp_directory_path() /
            ("velorin_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Dir);
    }

    // Deletes whatever the test left, including the pipe and the file without permissions:
    // removing an entry needs rights on the folder, not on the file itself.
    void TearDown() override { fs::remove_all(m_Dir); }

    std::string PathOf(const std::string& name) const { return (m_Dir / name).string(); }

    // Returns the path so that a case table can create its file in place. The stream is closed on
    // leaving the function, so the bytes are written out before the caller uses the path. An empty
    // vector gives an empty file.
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    }

    fs::path m_Dir;
};

TEST_F(PictureLoaderTest, LosslessFilesGiveTheirExactPixelsWhateverResolutionTheyStore) {
    for (const char* format : {"BMP", "PNG"}) {
        QImage image = MarkedImage(5, 3);
        image.setDotsPerMeterX(11811); // 300 dots per inch: must not scale the import
        // A different vertical resolution, about 51 dots per inch, so an import that honoured the
        // stored values would also distort the picture.
        image.setDotsPerMeterY(2000);
        const std::string path = PathOf(std::string("marked.") + format);
        ASSERT_TRUE(image.save(QString::fromStdString(path), format));
        const auto picture = DecodePicture(path);
        ASSERT_TRUE(picture) << format;
        image::Cimage img;
        ASSERT_TRUE(img.LoadPictureFromStdPicture(&*picture));
        ASSERT_EQ(img.Width(), 5) << format;
        ASSERT_EQ(img.Height(), 3) << format;
        // 5 pixels take 15 bytes, padded to 16; the offsets below rely on it.
        ASSERT_EQ(img.Stride(), 16);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const auto o =
                    static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride()) +
                    3 * static_cast<std::size_t>(x);
                // The bytes run blue, green, red. Blue is constant, green follows y and red
                // follows x, so swapped channels, mirrored rows and skipped padding each give
                // wrong numbers.
                EXPECT_EQ(img.Pixels()[o], 99) << format << " " << x << ", " << y;
                EXPECT_EQ(img.Pixels()[o + 1], 50 * y);
                EXPECT_EQ(img.Pixels()[o + 2], 40 * x);
            }
        }
    }
}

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
    // 33 * 3 = 99 bytes, padded to 100.
    EXPECT_EQ(bits.Stride, 100);
    // Pixel (16, 8), the middle of 33 x 17, at 800 + 48 = 848.
    const std::size_t centre = 8 * static_cast<std::size_t>(bits.Stride) + 3 * std::size_t{16};
    // JPEG is lossy even for a plain area, so each channel may be off by 4. The order is blue,
    // green, red, the reverse of the QColor arguments.
    EXPECT_NEAR(bits.Bits[centre], 40, 4);
    EXPECT_NEAR(bits.Bits[centre + 1], 120, 4);
    EXPECT_NEAR(bits.Bits[centre + 2], 200, 4);
}

// Compares the exact text shown to the user, so rewording a message in the loader means changing
// it here too. The JPEG case starts with a valid signature and a segment length of 16 but ends
// there, and so counts as cut short rather than unrecognised.
TEST_F(PictureLoaderTest, WhatCannotBeDecodedSafelyFailsTheLoadSayingWhy) {
    const std::string text = "not a picture at all";

    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };

    // Building the table already writes the files; the first two entries only name a path, one
    // absent and one the test folder itself.
    const Case cases[] = {
        {"missing file", PathOf("absent.jpg"), "文件不存在。"},
        {"folder", m_Dir.string(), "这是一个文件夹，不是图像文件。"},
        {"empty file", WriteBytes("empty.bmp", {}), "不是可识别的图像格式。"},
        {"text named jpg", WriteBytes("text.jpg", {text.begin(), text.end()}),
         "不是可识别的图像格式。"},
        {"jpeg signature only", WriteBytes("head.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}),
         "图像文件不完整（数据被截断）。"},
        // Refused from its header, before any pixel memory is taken.
        {"size beyond the limit", WriteBytes("bomb.bmp", test::BmpHeaderClaiming(20000, 20000)),
         "图像太大（超过 1 亿像素）。"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodePicture(c.path)) << c.name;
        std::string reason;
        // Both overloads must refuse the file; only this one hands back the reason.
        EXPECT_FALSE(DecodePicture(c.path, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    // A successful decode must clear the text left by an earlier failure, or a caller reusing the
    // string would show an old error.
    std::string reason = "stale";
    const std::string good = PathOf("good.png");
    ASSERT_TRUE(MarkedImage(2, 2).save(QString::fromStdString(good)));
    EXPECT_TRUE(DecodePicture(good, reason));
    EXPECT_EQ(reason, "");
}

// Noise, so that every format's data runs through the whole file.
QImage NoiseImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    // A fixed seed makes the same picture on each run, so a failure can be repeated.
    std::uint32_t seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low bits
            // of such a sequence repeat after short periods, so the shift below drops eight of
            // them and uses the upper 24 as the colour.
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    }
    return image;
}

// Reads in binary mode from the first byte to the end. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture cut short is refused, whichever format: the decoders of BMP, GIF and JPEG would fill
// the missing rows with black and say nothing.
TEST_F(PictureLoaderTest, ATruncatedFileOfEveryFormatIsRefused) {
    const QImage noise = NoiseImage(64, 48);
    image::Cimage pattern;
    ASSERT_TRUE(pattern.CreateNewImage(64, 48));
    for (const char* format : {"PNG", "BMP", "GIF", "JPEG", "TIFF", "WEBP"}) {
        const std::string path = PathOf(std::string("whole.") + format);
        const bool gif = std::string(format) == "GIF";
        if (gif) {
            // Qt reads GIF but does not write it; the bench's own writer does.
            ASSERT_TRUE(GdipSaveImage::SaveImage(pattern, path, 4, 0, 0));
        } else if (!QImageWriter::supportedImageFormats().contains(QByteArray(format).toLower())) {
            std::cout << format << ": no writer here, not tried\n";
            continue;
        } else {
            ASSERT_TRUE(noise.save(QString::fromStdString(path), format)) << format;
        }
        // The whole file must decode first; otherwise the refusal below could come from the format
        // and not from the cut.
        ASSERT_TRUE(DecodePicture(path)) << format;
        std::vector<std::uint8_t> bytes = Bytes(path);
        // Keeps 60 percent, so the header survives and pixel data is missing: 1000 bytes become
        // 600. Multiplying comes first because 6 / 10 is 0 in integers.
        bytes.resize(bytes.size() * 6 / 10);
        const std::string cut = WriteBytes(std::string("cut.") + format, bytes);
        std::string reason;
        EXPECT_FALSE(DecodePicture(cut, reason)) << format;
        // Either text will do: depending on the format, a cut shows up as missing data or as
        // damaged data.
        EXPECT_TRUE(reason == "图像文件不完整（数据被截断）。" ||
                    reason == "图像数据无效或已损坏。")
            << format << ": " << reason;
    }
}

// Overwrites two bytes at the offset, which must leave room for both. 10000 is 0x2710, so
// big-endian writes 27 10 and little-endian 10 27.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool bigEndian) {
    b[at + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    b[at + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(v);
}

// Small files whose headers claim 10000 x 10000 pixels (0.3 GB decoded, within the pixel limit)
// are refused from their headers, before any pixel memory is taken: their data cannot hold such
// a picture.
TEST_F(PictureLoaderTest, ASmallFileClaimingAHugeSizeIsRefusedBeforeDecoding) {
    const QImage small = NoiseImage(16, 16);

    struct Case {
        const char* format;
        std::function<void(std::vector<std::uint8_t>&)> claim;
    };

    // Gives the offset of the first match, or the size of the data if there is none, so a pattern
    // passed here has to occur in the file.
    const auto find = [](const std::vector<std::uint8_t>& b, std::vector<std::uint8_t> what) {
        return static_cast<std::size_t>(std::search(b.begin(), b.end(), what.begin(), what.end()) -
                                        b.begin());
    };
    const Case cases[] = {
        {"JPEG",
         [&find](std::vector<std::uint8_t>& b) {
             // FF C0 opens the baseline frame header. Two bytes of length and one of precision
             // follow the marker, which puts the height at 5 and the width at 7.
             const std::size_t sof = find(b, {0xFF, 0xC0});
             Put16(b, sof + 5, 10000, true);
             Put16(b, sof + 7, 10000, true);
         }},
        {"PNG",
         [](std::vector<std::uint8_t>& b) {
             // Width and height are 32-bit big-endian numbers at 16 and 20. Only their low halves
             // are written, since the high halves are already zero for a side of 16. The chunk's
             // checksum is left unchanged, yet the expected reason is still the claimed size.
             Put16(b, 18, 10000, true);
             Put16(b, 22, 10000, true);
         }},
        {"GIF",
         [&find](std::vector<std::uint8_t>& b) {
             Put16(b, 6, 10000, false);
             Put16(b, 8, 10000, false);
             const std::size_t image = find(b, {0x2C, 0, 0, 0, 0});
             Put16(b, image + 5, 10000, false);
             Put16(b, image + 7, 10000, false);
         }},
        {"TIFF",
         [](std::vector<std::uint8_t>& b) {
             // Qt writes little-endian TIFF: the first directory's width and length entries.
             const auto at32 = [&b](std::size_t at) {
                 return static_cast<std::size_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                 b[at + 3] << 24);
             };
             // Bytes 4 to 7 hold the offset of the first directory.
             const std::size_t ifd = at32(4);
             // The directory starts with a 16-bit entry count, followed by entries of 12 bytes
             // each: tag, type, count, and the value at offset 8.
             for (std::size_t i = 0; i < static_cast<std::size_t>(b[ifd] | b[ifd + 1] << 8); ++i) {
                 const std::size_t e = ifd + 2 + 12 * i;
                 if ((b[e] == 0 || b[e] == 1) && b[e + 1] == 1) { // tags 256 and 257
                     // Writing the low two bytes suffices whether the value is stored as 16 or 32
                     // bits, because the old value 16 leaves the upper bytes zero.
                     b[e + 8] = 10000 & 0xFF;
                     b[e + 9] = 10000 >> 8;
                 }
             }
         }},
    };
    image::Cimage pattern;
    ASSERT_TRUE(pattern.CreateNewImage(16, 16));
    for (const Case& c : cases) {
        if (!QImageWriter::supportedImageFormats().contains(QByteArray(c.format).toLower())) {
            continue;
        }
        const std::string path = PathOf(std::string("small.") + c.format);
        if (std::string(c.format) == "GIF") {
            ASSERT_TRUE(GdipSaveImage::SaveImage(pattern, path, 4, 0, 0));
        } else {
            ASSERT_TRUE(small.save(QString::fromStdString(path), c.format));
        }
        std::vector<std::uint8_t> bytes = Bytes(path);
        // The sizes are patched in memory and written under a new name, so the pixel data stays
        // that of the 16 x 16 picture.
        c.claim(bytes);
        std::string reason;
        EXPECT_FALSE(DecodePicture(WriteBytes(std::string("bomb.") + c.format, bytes), reason))
            << c.format;
        // 10000 x 10000 is exactly 100 million pixels, which the limit still allows. This text
        // therefore shows that the check against the file's data refused the picture, not the
        // pixel limit.
        EXPECT_EQ(reason, "图像声称的大小超出了文件中的数据。") << c.format;
    }
}

// Only a regular file is opened: a named pipe would hold the window's thread until some writer
// came. Each refusal says what the file is.
TEST_F(PictureLoaderTest, OnlyRegularFilesOpenAndTheReasonSaysWhatTheFileIs) {
    const std::string pipe = PathOf("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string reason;
    // If the loader opened the pipe, this call would wait for a writer and the test would hang
    // instead of failing.
    EXPECT_FALSE(DecodePicture(pipe, reason));
    EXPECT_EQ(reason, "这是一个命名管道，不是普通文件。");
    EXPECT_FALSE(DecodePicture("/dev/null", reason));
    EXPECT_EQ(reason, "这是一个设备或套接字，不是普通文件。");
    if (::geteuid() != 0) { // root reads any file
        const std::string locked = PathOf("locked.png");
        // Saved as a valid picture before its permissions are taken away, so the missing read
        // right is the only thing that can stop it.
        ASSERT_TRUE(MarkedImage(2, 2).save(QString::fromStdString(locked)));
        ::chmod(locked.c_str(), 0);
        EXPECT_FALSE(DecodePicture(locked, reason));
        EXPECT_EQ(reason, "没有读取这个文件的权限。");
    }
    // A name that is not UTF-8 is the file system's bytes, passed through unchanged.
    const std::string odd = PathOf("bad\xff.png");
    // Saved under a plain name and copied afterwards, because a QString holds Unicode text and
    // cannot carry the lone byte 0xFF; std::filesystem hands the bytes on as they are.
    ASSERT_TRUE(MarkedImage(3, 2).save(QString::fromStdString(PathOf("good.png"))));
    fs::copy_file(PathOf("good.png"), fs::path(odd));
    const auto picture = DecodePicture(odd, reason);
    ASSERT_TRUE(picture) << reason;
    EXPECT_EQ(picture->Pixels().Width, 3);
}

// A photo whose EXIF orientation says "turned a quarter" opens upright where asked for (the
// workbench and the tool), and as stored for the bench.
TEST_F(PictureLoaderTest, TheOrientationTagTurnsThePictureWhereAsked) {
    const std::string path = WriteBytes("turned.jpg", test::TurnedJpeg(MarkedImage(4, 2)));
    std::string reason;
    const auto stored = DecodePicture(path, reason, {}, Orientation::AsStored);
    // The same file is decoded both ways: the tag asks for a quarter turn, so the stored 4 x 2
    // becomes 2 x 4 when it is honoured.
    const auto upright = DecodePicture(path, reason, {}, Orientation::AsTagged);
    ASSERT_TRUE(stored && upright) << reason;
    EXPECT_EQ(stored->Pixels().Width, 4);
    EXPECT_EQ(upright->Pixels().Width, 2);
    EXPECT_EQ(upright->Pixels().Height, 4);
}

// Every format a decoder may hand back converts to the colours QImage::pixel reads, with the
// row padding of our buffer left alone. The pictures are opaque, so alpha plays no part.
TEST(CopyAsBgr, EveryDecoderFormatGivesThePixelsColours) {
    // Colours every format but the 16-bit and 1-bit ones holds exactly.
    QImage reference(5, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Ten different colours within range: red runs from 0 to 72, green from 240 down to
            // 192, and blue is 255 or 247. So few colours also fit a palette of 256 without loss.
            reference.setPixel(x, y, qRgb(8 * (5 * y + x), 4 * (60 - 3 * x), 255 - 8 * y));
        }
    }
    QImage grey(5, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Equal channels, at most 161, so converting to grey and back changes nothing.
            grey.setPixel(x, y, qRgb(40 * x + y, 40 * x + y, 40 * x + y));
        }
    }

    struct Case {
        const char* name;
        QImage picture;
        const QImage* truth; // the colours it must give; null: its own (a lossy format)
    };

    // The entries point at reference and grey, which must stay alive and unchanged while the cases
    // run. RGB16 and Mono lose colours in the conversion, so they are compared with what their own
    // pixels read.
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
        // 7 is the marker for untouched bytes; the padding check below looks for it.
        std::vector<std::uint8_t> pixels(40, 7); // two rows
        ASSERT_TRUE(CopyAsBgr(c.picture, pixels, kStride)) << c.name;
        const QImage& truth = c.truth != nullptr ? *c.truth : c.picture;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 5; ++x) {
                // QImage::pixel gives an RGB value whatever the storage format, so one comparison
                // serves all cases.
                const QRgb want = truth.pixel(x, y);
                const std::size_t o = static_cast<std::size_t>(y) * kStride + 3 * std::size_t(x);
                EXPECT_EQ(pixels[o], qBlue(want)) << c.name << " " << x << "," << y;
                EXPECT_EQ(pixels[o + 1], qGreen(want)) << c.name << " " << x << "," << y;
                EXPECT_EQ(pixels[o + 2], qRed(want)) << c.name << " " << x << "," << y;
            }
            // Bytes 15 to 19 of each row lie beyond the pixels and must still hold the marker,
            // which a copy of whole source rows could overwrite.
            for (int p = 15; p < kStride; ++p) {
                EXPECT_EQ(pixels[static_cast<std::size_t>(y) * kStride + std::size_t(p)], 7)
                    << c.name;
            }
        }
    }
    // The last row needs only its pixels, not the full stride, so two rows take 20 + 15 = 35 bytes
    // and 34 must be refused.
    std::vector<std::uint8_t> small(20 + 15 - 1); // the last row one byte short
    EXPECT_FALSE(CopyAsBgr(reference, small, 20));
    // A null image has no pixels to copy, and that counts as a failure, not as an empty success.
    EXPECT_FALSE(CopyAsBgr(QImage(), small, 20));
}

} // namespace
} // namespace velorin::fileio
