// SPDX-License-Identifier: MIT
// The safetensors reader on well-formed and malformed files, and the model's configuration.
#include "libvelorin/net/model_config.h"
#include "libvelorin/net/safetensors.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::net {

namespace {

// A file of `header` after its 8-byte length (which `length` replaces where given), then
// `data` bytes.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a header, then sizes
std::vector<std::byte> File(const std::string& header, std::size_t data,
                            std::uint64_t length = UINT64_MAX) {
    // UINT64_MAX is the mark for "use the real length" and so cannot itself be written as a false
    // one; the case of a huge length passes UINT64_MAX - 1.
    const std::uint64_t n = length == UINT64_MAX ? header.size() : length;
    std::vector<std::byte> bytes;
    bytes.reserve(8 + header.size() + data);
    // The length goes out lowest byte first: 300, which is 0x012C, becomes 2C 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::byte>((n >> (8 * i)) & 0xFF));
    }
    for (const char c : header) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    // The data counts up from 0, wrapping after 255, so a test can tell from a value which offset
    // it was read from.
    for (std::size_t i = 0; i < data; ++i) {
        bytes.push_back(static_cast<std::byte>(i));
    }
    return bytes;
}

// `a` takes 2 * 4 = 8 bytes and `b` 2 * 1 * 2 = 4, so the header needs exactly 12 bytes of data.
// Tests that pass fewer cut into `b`.
const std::string kTwo = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                         R"("b":{"dtype":"F16","shape":[2,1],"data_offsets":[8,12]},)"
                         R"("__metadata__":{"format":"pt"}})";

TEST(SafetensorsTest, ReadsTensorsByNameDtypeAndShape) {
    SafetensorsFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(File(kTwo, 12), "two", error)) << error;
    // Two and not three: `__metadata__` sits among the tensors in the header but must not be
    // counted as one.
    EXPECT_EQ(file.Tensors().size(), 2U);
    std::vector<float> a(2);
    const std::int64_t shape[] = {2};
    ASSERT_TRUE(file.ReadFloats("a", shape, a, error)) << error;
    // The data bytes are 0, 1, 2, ...: the floats are those bytes, little-endian.
    std::uint32_t bits[2];
    // The bit patterns are compared because the counting bytes make floats of no meaningful value,
    // and memcpy reads them without breaking the aliasing rules.
    std::memcpy(bits, a.data(), sizeof bits);
    EXPECT_EQ(bits[0], 0x03020100U);
    EXPECT_EQ(bits[1], 0x07060504U);
    ASSERT_NE(file.Find("b"), nullptr);
    EXPECT_EQ(file.Find("b")->shape, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(file.Find("b")->bytes.size(), 4U);
}

// What a model asks of a tensor that the file has otherwise.
TEST(SafetensorsTest, RefusesTensorsOfAnotherDtypeShapeOrName) {
    SafetensorsFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(File(kTwo, 12), "two", error));
    std::vector<float> out(2);
    const std::int64_t two[] = {2};
    const std::int64_t three[] = {3};
    // `b` differs from the request in both dtype and shape ([2,1] against [2]). The message
    // expected is the one about the dtype, so that mismatch has to be reported first.
    EXPECT_FALSE(file.ReadFloats("b", two, out, error));
    EXPECT_NE(error.find("is F16, not F32"), std::string::npos) << error;
    EXPECT_FALSE(file.ReadFloats("a", three, out, error));
    EXPECT_NE(error.find("has shape [2], the model needs [3]"), std::string::npos) << error;
    EXPECT_FALSE(file.ReadFloats("c", two, out, error));
    EXPECT_NE(error.find("has no tensor c"), std::string::npos) << error;
}

// `name` becomes part of the test's name, so it may hold only letters and digits; `says` is a
// fragment the error text must contain.
struct Malformed {
    const char* name;
    std::vector<std::byte> bytes;
    const char* says;
};

class MalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, IsRefusedWithAReason) {
    SafetensorsFile file;
    std::string error;
    EXPECT_FALSE(file.Parse(GetParam().bytes, "m.safetensors", error));
    // A refused file must leave nothing behind, even if part of it was good. In DataTruncated `a`
    // fits in the 10 bytes and only `b` runs past them, yet neither may be listed.
    EXPECT_TRUE(file.Tensors().empty());
    EXPECT_NE(error.find("m.safetensors"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// The dtype is put in quotes here, while shape and offsets are pasted in as raw JSON, so callers
// pass them with their brackets.
std::string One(const std::string& dtype, const std::string& shape, const std::string& offsets) {
    return R"({"t":{"dtype":")" + dtype + R"(","shape":)" + shape + R"(,"data_offsets":)" +
           offsets + "}}";
}

// Each row breaks one thing and keeps the rest consistent, so that the intended check is the one
// that answers. HeaderCut states its true length of 40, leaving only the JSON broken. In
// HeaderLengthHuge, adding the 8 length bytes to 2^64 - 2 wraps to 6, so a bounds check by plain
// addition would let it through. BytesBeyondData has 4 floats matching its 16 bytes of offsets,
// but only 8 bytes of data. ShapeLies needs 12 bytes and has 8. ShapeOverflows multiplies 2^62 by
// itself, which does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedTest,
    testing::Values(
        Malformed{"Empty", {}, "8-byte header length"},
        Malformed{"CutInItsLength", std::vector<std::byte>(5), "8-byte header length"},
        Malformed{"HeaderLongerThanFile", File(kTwo, 12, 4096), "exceeds the file"},
        Malformed{"HeaderLengthHuge", File(kTwo, 12, UINT64_MAX - 1), "exceeds the file"},
        Malformed{"HeaderCut", File(kTwo.substr(0, 40), 0), "not a JSON object"},
        Malformed{"HeaderAnArray", File("[1,2]", 0), "not a JSON object"},
        Malformed{"NoOffsets", File(R"({"t":{"dtype":"F32","shape":[1]}})", 4), "two data offsets"},
        Malformed{"UnknownDtype", File(One("F33", "[1]", "[0,4]"), 4), "unknown dtype F33"},
        Malformed{"NegativeDimension", File(One("F32", "[-1]", "[0,4]"), 4), "dimension"},
        Malformed{"BytesBeyondData", File(One("F32", "[4]", "[0,16]"), 8), "lie outside the data"},
        Malformed{"OffsetsReversed", File(One("F32", "[1]", "[8,4]"), 8), "lie outside the data"},
        Malformed{"ShapeLies", File(One("F32", "[3]", "[0,8]"), 8), "does not fill"},
        Malformed{"ShapeOverflows",
                  File(One("F32", "[4611686018427387904,4611686018427387904]", "[0,8]"), 8),
                  "does not fill"},
        Malformed{"DataTruncated", File(kTwo, 10), "lie outside the data"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SafetensorsTest, MissingFileSaysWhich) {
    SafetensorsFile file;
    std::string error;
    EXPECT_FALSE(file.Open("no-such-folder/model.safetensors", error));
    EXPECT_NE(error.find("no-such-folder/model.safetensors"), std::string::npos) << error;
}

// The published small model's configuration, as its card gives it.
TEST(ModelConfigTest, ReadsThePublishedSmallModel) {
    const std::string text = R"({"model_type":"vitmatte","hidden_size":384,
        "convstream_hidden_sizes":[48,96,192],"fusion_hidden_sizes":[256,128,64,32],
        "backbone_config":{"model_type":"vitdet","hidden_size":384,"image_size":512,
        "num_attention_heads":6,"num_channels":4,"residual_block_indices":[2,5,8,11],
        "use_relative_position_embeddings":true,"window_block_indices":[0,1,3,4,6,7,9,10],
        "window_size":14}})";
    ModelConfig c;
    std::string error;
    ASSERT_TRUE(ParseModelConfig(text, "config.json", c, error)) << error;
    // The text gives no layer count, MLP size or pretraining size, so 12, 1536 (4 * 384) and 224
    // have to come from the parser. The head size is 384 / 6 = 64, and `image_size` 512 must not
    // be taken for the pretraining size.
    EXPECT_EQ(c.layers, 12);
    EXPECT_EQ(c.HeadSize(), 64);
    EXPECT_EQ(c.mlpHidden, 1536);
    EXPECT_EQ(c.pretrainImageSize, 224);
    EXPECT_TRUE(c.Windowed(0));
    EXPECT_FALSE(c.Windowed(2));
    EXPECT_TRUE(c.Residual(11));
}

TEST(ModelConfigTest, RefusesModelsItDoesNotBuild) {
    // The fragment stops after a comma inside the inner object. Each case adds its last field and
    // closes both objects with two braces.
    const std::string backbone = R"("backbone_config":{"model_type":"vitdet","num_channels":4,)";
    // Most rows spoil a single field. The 7 heads cannot divide 768 evenly, and the patch size
    // "16" is a string, so its type is refused whatever number it spells.
    const std::pair<std::string, const char*> cases[] = {
        {"{", "not a JSON object"},
        {R"({"model_type":"bert"})", "not vitmatte"},
        {R"({"model_type":"vitmatte","hidden_size":768,)" + backbone + R"("hidden_size":384}})",
         "differs"},
        {R"({"model_type":"vitmatte","hidden_size":768,)" + backbone +
             R"("num_attention_heads":7}})",
         "out of range"},
        {R"({"model_type":"vitmatte","hidden_size":768,)" + backbone + R"("patch_size":"16"}})",
         "wrong type"},
        {R"({"model_type":"vitmatte","hidden_size":768,)" + backbone + R"("patch_size":8}})",
         "patch size"},
    };
    for (const auto& [text, says] : cases) {
        ModelConfig c;
        std::string error;
        EXPECT_FALSE(ParseModelConfig(text, "config.json", c, error)) << text;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

} // namespace

} // namespace velorin::net
