// SPDX-License-Identifier: MIT
// The network against values the published implementation recorded (record_reference.py) on
// the same tiny model and picture: the preprocessing, then the forward pass.
#include "libvelorin/net/reduced_picture.h"
#include "libvelorin/net/vitmatte.h"
#include "tests/libvelorin/stage_fixture.h"

#include <ATen/Parallel.h>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::net {

namespace {

// Channel, row, column, then the recorded value. Alpha samples have no channel and leave `c` at 0.
struct Sample {
    int c, y, x;
    double value;
};

struct Reference {
    int width = 0;
    int height = 0;
    int paddedWidth = 0;
    int paddedHeight = 0;
    std::vector<Sample> inputs;
    std::vector<Sample> alphas;
    double mean = 0.0;
};

// The first word of each line says how to read the rest, and lines of other kinds are skipped. A
// file that cannot be opened gives an empty Reference, not an error; SetUp catches that by
// counting the alpha samples.
Reference ReadReference() {
    std::ifstream in(VELORIN_SOURCE_DIR "/tests/libvelorin/net/vitmatte_reference.txt");
    Reference r;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        Sample p{};
        if (kind == "size") {
            // Takes the word that stands between the two sizes, which is read only to get past it.
            std::string padded;
            s >> r.width >> r.height >> padded >> r.paddedWidth >> r.paddedHeight;
        } else if (kind == "input") {
            s >> p.c >> p.y >> p.x >> p.value;
            r.inputs.push_back(p);
        } else if (kind == "alpha") {
            s >> p.y >> p.x >> p.value;
            r.alphas.push_back(p);
        } else if (kind == "mean") {
            s >> r.mean;
        }
    }
    return r;
}

// The recording's picture, by the same formulas, as the library receives it: blue, green, red.
test::Picture24 RecordedPicture(int w, int h) {
    const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    test::Picture24 p{w, h, std::vector<std::uint8_t>(3 * n), std::vector<std::uint8_t>(n)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x);
            p.pixels[3 * i + 2] = static_cast<std::uint8_t>((5 * x + 3 * y) % 256);
            p.pixels[3 * i + 1] = static_cast<std::uint8_t>((x * y) % 256);
            p.pixels[3 * i] = static_cast<std::uint8_t>((200 - x + 2 * y + 256) % 256);
            // Squared distance from (50, 45): foreground inside radius 20, unknown from there up
            // to radius 30, background beyond. At (70, 45) it is exactly 400, which is already
            // unknown.
            const int d2 = (x - 50) * (x - 50) + (y - 45) * (y - 45);
            p.trimap[i] = d2 < 400 ? 255 : (d2 < 900 ? 128 : 0);
        }
    }
    return p;
}

class ForwardTest : public testing::Test {
protected:
    void SetUp() override {
        // The library sets the engine's threads per call; called directly, the engine would
        // take every core of a shared machine.
        at::set_num_threads(2);
        ref = ReadReference();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null model or pass its loops over an empty list.
        ASSERT_EQ(ref.alphas.size(), 48U) << "vitmatte_reference.txt unreadable";
        std::string error;
        model = VitMatte::Load(VELORIN_NET_TINY_MODEL, error);
        ASSERT_NE(model, nullptr) << error;
        const test::Picture24 picture = RecordedPicture(ref.width, ref.height);
        // A factor of 1 asks for blocks of a single pixel, so the network gets the picture at its
        // recorded size.
        input = NetworkInput(ReducePicture(picture.View(), 1));
    }

    Reference ref;
    std::unique_ptr<VitMatte> model;
    torch::Tensor input;
};

TEST_F(ForwardTest, PreprocessingIsThePublishedOne) {
    // The sizes are asserted before the samples are read, since indexing a tensor out of range
    // throws.
    ASSERT_EQ(input.size(2), ref.paddedHeight);
    ASSERT_EQ(input.size(3), ref.paddedWidth);
    for (const Sample& s : ref.inputs) {
        EXPECT_NEAR(input[0][s.c][s.y][s.x].item<float>(), s.value, 1e-6)
            << "channel " << s.c << " at " << s.x << "," << s.y;
    }
}

TEST_F(ForwardTest, AlphaIsThePublishedImplementations) {
    const torch::Tensor alpha = model->Forward(input);
    ASSERT_EQ(alpha.sizes(), (std::vector<std::int64_t>{1, 1, ref.paddedHeight, ref.paddedWidth}));
    for (const Sample& s : ref.alphas) {
        // The bound is looser than the 1e-6 for the input because rounding differences build up
        // through the layers.
        EXPECT_NEAR(alpha[0][0][s.y][s.x].item<float>(), s.value, 2e-5) << s.x << "," << s.y;
    }
    // The mean takes in the whole padded map, so a deviation that misses the sampled points can
    // still show.
    EXPECT_NEAR(alpha.mean().item<double>(), ref.mean, 1e-5);
}

// Attention a query row at a time gives what the whole map gives.
TEST_F(ForwardTest, BandsOfQueriesChangeNothing) {
    const torch::Tensor whole = model->Forward(input);
    // The second argument sets how many query rows are handled at once. The results are compared
    // within a tolerance because floating-point sums done in another grouping need not agree to
    // the last bit.
    const torch::Tensor banded = model->Forward(input, 1);
    EXPECT_LT((whole - banded).abs().max().item<float>(), 1e-6);
}

} // namespace

} // namespace velorin::net
