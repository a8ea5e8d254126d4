// SPDX-License-Identifier: MIT
// A model that is missing or damaged: VELORIN_ERROR_MODEL, a text saying what was looked for
// and where, the trimap untouched.
#include "libvelorin/net/velorin_net.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Calls AlphaMatting on a small picture with an unknown band; a failed call must leave the
// trimap as it was.
int RunOnce() {
    // The columns split into three bands of eight: 0 to 7 background, 8 to 15 unknown, 16 to 23
    // foreground. The library thus gets both known sides and pixels to solve, so an otherwise good
    // call has to reach the model.
    constexpr int kW = 24;
    constexpr int kH = 20;
    std::vector<std::uint8_t> pixels(std::size_t{3} * kW * kH, 90);
    std::vector<std::uint8_t> trimap(std::size_t{kW} * kH);
    for (int i = 0; i < kW * kH; ++i) {
        const int x = i % kW;
        trimap[static_cast<std::size_t>(i)] = x < 8 ? 0 : (x < 16 ? 128 : 255);
    }
    const std::vector<std::uint8_t> before = trimap;
    const int rc = AlphaMatting(pixels.data(), trimap.data(), kW, kH, 3 * kW, kW, 4, 5, 5);
    // Only a failed call is held to the copy. On success the same buffer is where the matte is
    // returned, so it may differ.
    if (rc < 0) {
        EXPECT_EQ(trimap, before);
    }
    return rc;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to
void Copy(const fs::path& from, const fs::path& to, std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> data(bytes);
    // The read may come up short. Writing gcount() bytes rather than `bytes` keeps a zero tail out
    // of the copy when the source is smaller than asked.
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before the caller runs the library on it.
    std::ofstream(to, std::ios::binary).write(data.data(), in.gcount());
}

// Each case's folders are its own (per process) and go when it ends.
class MissingModelTest : public testing::Test {
protected:
    fs::path CaseFolder(const std::string& name) {
        fs::path folder = fs::temp_directory_path() /
                          ("velorin-net-test-" + std::to_string(getpid()) + "-" + name);
        // Process ids are reused, so a run that died before TearDown may have left a folder of
        // this name. Its old files would otherwise mix with the new case.
        fs::remove_all(folder);
        fs::create_directories(folder);
        m_Folders.push_back(folder);
        return folder;
    }

    void TearDown() override {
        for (const fs::path& folder : m_Folders) {
            // The error_code overload keeps a folder that cannot be removed from throwing out of
            // TearDown, and the loop goes on to the others.
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }

private:
    std::vector<fs::path> m_Folders;
};

TEST_F(MissingModelTest, NamedFolderWithoutModel) {
    const fs::path folder = CaseFolder("named");
    // The environment belongs to the process and outlives the test, so each test here sets or
    // clears VELORIN_NET_MODEL itself instead of relying on the order they run in.
    setenv("VELORIN_NET_MODEL", folder.c_str(), 1);
    EXPECT_EQ(RunOnce(), VELORIN_ERROR_MODEL);
    const std::string text = VelorinLastError();
    EXPECT_NE(text.find("VELORIN_NET_MODEL"), std::string::npos) << text;
    EXPECT_NE(text.find(folder.string()), std::string::npos) << text;
}

TEST_F(MissingModelTest, NothingInTheHubCache) {
    const fs::path cache = CaseFolder("cache");
    // The variable has to go, not just change, for the lookup to reach the hub cache, which is an
    // empty folder here.
    unsetenv("VELORIN_NET_MODEL");
    setenv("HF_HUB_CACHE", cache.c_str(), 1);
    EXPECT_EQ(RunOnce(), VELORIN_ERROR_MODEL);
    const std::string text = VelorinLastError();
    EXPECT_NE(text.find("hustvl/vitmatte-small-composition-1k"), std::string::npos) << text;
    EXPECT_NE(text.find("hustvl/vitmatte-small-distinctions-646"), std::string::npos) << text;
    EXPECT_NE(text.find(cache.string()), std::string::npos) << text;
}

// A model in the hub cache's own layout is found there.
TEST_F(MissingModelTest, FoundInTheHubCache) {
    const fs::path cache = CaseFolder("hub");
    const fs::path repo = cache / "models--hustvl--vitmatte-small-distinctions-646";
    fs::create_directories(repo / "refs");
    fs::create_directories(repo / "snapshots" / "0123abcd");
    // refs/main holds the name of the snapshot folder, with no newline after it, and the model
    // files lie in that snapshot. The three places must agree on the name.
    std::ofstream(repo / "refs" / "main") << "0123abcd";
    // Only one of the two repositories named in the previous test exists here, so success also
    // needs the lookup to get past the absent one.
    for (const char* file : {"config.json", "model.safetensors"}) {
        fs::copy_file(fs::path(VELORIN_NET_TINY_MODEL) / file,
                      repo / "snapshots" / "0123abcd" / file);
    }
    unsetenv("VELORIN_NET_MODEL");
    setenv("HF_HUB_CACHE", cache.c_str(), 1);
    EXPECT_EQ(RunOnce(), VELORIN_OK);
    EXPECT_STREQ(VelorinLastError(), "");
}

// Damaged weights: each a model folder with the tiny model's configuration.
TEST_F(MissingModelTest, DamagedWeights) {
    const fs::path tiny = VELORIN_NET_TINY_MODEL;
    const auto size = static_cast<std::size_t>(fs::file_size(tiny / "model.safetensors"));

    struct Case {
        const char* name;
        std::string header; // written with its length in place of the weights, unless empty
        std::size_t keep;   // else: bytes of the tiny model's weights kept
        const char* says;
    };

    // The header is consistent in itself: 32 * 4 * 16 * 16 = 32768 elements of 2 bytes make the
    // 65536 bytes of its offsets. That leaves the dtype as the thing to refuse.
    const std::string f16 = R"({"backbone.embeddings.projection.weight":{"dtype":"F16",)"
                            R"("shape":[32,4,16,16],"data_offsets":[0,65536]}})";
    const Case cases[] = {
        {"truncated", "", size / 2, "lie outside the data"},
        {"headless", "", 4, "8-byte header length"},
        {"wrong dtype", f16, 0, "is F16, not F32"},
        {"missing tensor", "{}", 0, "has no tensor"},
    };
    unsetenv("HF_HUB_CACHE");
    for (const Case& c : cases) {
        // The folder is numbered by the case's index in the array, which works because `c` is a
        // reference to the element and not a copy.
        const fs::path folder = CaseFolder(std::string("damaged-") + std::to_string(&c - cases));
        // A sound configuration makes sure that the failure comes from the weights.
        fs::copy_file(tiny / "config.json", folder / "config.json");
        if (c.header.empty()) {
            Copy(tiny / "model.safetensors", folder / "model.safetensors", c.keep);
        } else {
            std::ofstream out(folder / "model.safetensors", std::ios::binary);
            const std::uint64_t n = c.header.size();
            for (int i = 0; i < 8; ++i) {
                out.put(static_cast<char>((n >> (8 * i)) & 0xFF));
            }
            // Comparing with a std::string compares the text, not two pointers. The zeros give the
            // F16 tensor its full data, so its offsets are in range and the dtype check is
            // reached.
            out << c.header << std::string(c.name == std::string("wrong dtype") ? 65536 : 0, '\0');
        }
        setenv("VELORIN_NET_MODEL", folder.c_str(), 1);
        EXPECT_EQ(RunOnce(), VELORIN_ERROR_MODEL) << c.name;
        const std::string text = VelorinLastError();
        EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(text.find("model.safetensors"), std::string::npos) << c.name << ": " << text;
    }
}

} // namespace
