// SPDX-License-Identifier: MIT
// Every matte of the shared cases pinned by its hash (matte_hashes.tsv): any change of any
// stage that moves a pixel fails here, with the wide kernels and (run again by ctest with
// VELORIN_FORCE_PLAIN=1) with the plain ones.
#include "libvelorin/velorin.h"
#include "tests/libvelorin/png_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kTable = VELORIN_SOURCE_DIR "/tests/libvelorin/matte_hashes.tsv";

// Where each set of cases lies: the dataset in the shared data, its scribble cases made into
// the build tree by ctest's fixture.
fs::path SetDir(const std::string& set) {
    return set == "matting" ? fs::path(VELORIN_SOURCE_DIR "/../shared/data/matting")
                            : fs::path(VELORIN_SCRIBBLE_DIR);
}

struct Pinned {
    std::string set;  // matting or scribbles
    std::string name; // the case's folder
    std::string hash; // 16 hex digits
};

void PrintTo(const Pinned& row, std::ostream* out) {
    *out << row.set << "/" << row.name;
}

bool Updating() {
    const char* v = std::getenv("VELORIN_UPDATE_MATTE_HASHES");
    return v != nullptr && std::string(v) == "1";
}

std::vector<Pinned> ReadTable() {
    std::vector<Pinned> rows;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        Pinned row;
        fields >> row.set >> row.name >> row.hash;
        rows.push_back(row);
    }
    return rows;
}

// The cases of a set found on disk, in name order.
std::vector<std::string> CasesOf(const std::string& set) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(SetDir(set), ec)) {
        if (fs::exists(entry.path() / "trimap.png")) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The table's rows; when updating, every case on disk as well.
std::vector<Pinned> Cases() {
    std::vector<Pinned> rows = ReadTable();
    if (Updating()) {
        for (const std::string set : {"matting", "scribbles"}) {
            for (const std::string& name : CasesOf(set)) {
                if (std::none_of(rows.begin(), rows.end(), [&](const Pinned& row) {
                        return row.set == set && row.name == name;
                    })) {
                    rows.push_back({set, name, ""});
                }
            }
        }
    }
    return rows;
}

// 64-bit FNV-1a of the matte and its size: a change detector, not a digest against tampering.
std::string Hash(const std::vector<std::uint8_t>& matte, int width, int height) {
    std::uint64_t h = 14695981039346656037ULL;
    const auto add = [&](std::uint8_t byte) {
        h ^= byte;
        h *= 1099511628211ULL;
    };
    for (const int v : {width, height}) {
        for (int shift = 0; shift < 32; shift += 8) {
            add(static_cast<std::uint8_t>(static_cast<unsigned>(v) >>
                                          static_cast<unsigned>(shift)));
        }
    }
    for (const std::uint8_t byte : matte) {
        add(byte);
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The hashes found in this run, written over the table at the end when updating.
std::map<std::pair<std::string, std::string>, std::string>& Found() {
    static std::map<std::pair<std::string, std::string>, std::string> found;
    return found;
}

class TableWriter : public testing::Environment {
public:
    void TearDown() override {
        if (!Updating()) {
            return;
        }
        // Rows of cases that were not run (their data absent) stay as they were.
        std::map<std::pair<std::string, std::string>, std::string> rows;
        for (const Pinned& row : ReadTable()) {
            rows[{row.set, row.name}] = row.hash;
        }
        for (const auto& [key, hash] : Found()) {
            rows[key] = hash;
        }
        std::ofstream out(kTable);
        out << "# set\tcase\tFNV-1a 64 of the matte (see matte_hashes_test.cpp)\n";
        for (const auto& [key, hash] : rows) {
            out << key.first << '\t' << key.second << '\t' << hash << '\n';
        }
        std::printf("wrote %zu hashes (%zu of this run) to %s\n", rows.size(), Found().size(),
                    kTable.c_str());
    }
};

// gtest takes ownership of the environment.
[[maybe_unused]] const testing::Environment* const kWriter =
    testing::AddGlobalTestEnvironment(new TableWriter); // NOLINT(cppcoreguidelines-owning-memory)

class MatteHashTest : public testing::TestWithParam<Pinned> {};

TEST_P(MatteHashTest, MatteIsTheOnePinned) {
#if !VELORIN_PINNED_BUILD
    GTEST_SKIP() << "the table pins the mattes of GCC's Release build; this build may round "
                    "differently";
#endif
    const Pinned& row = GetParam();
    const fs::path dir = SetDir(row.set) / row.name;
    if (!fs::exists(dir / "image.png") || !fs::exists(dir / "trimap.png")) {
        GTEST_SKIP() << dir << " not found: "
                     << (row.set == "matting"
                             ? "the shared matting data lies beside the project, in ../shared"
                             : "the scribble cases are made from ../shared by ctest's fixture "
                               "libvelorin.make_scribble_cases, with /usr/bin/python3 and numpy, "
                               "scipy and PIL");
    }
    velorin::test::Picture image;
    velorin::test::Picture trimap;
    ASSERT_TRUE(velorin::test::LoadPng(dir / "image.png", PNG_FORMAT_BGR, image));
    ASSERT_TRUE(velorin::test::LoadPng(dir / "trimap.png", PNG_FORMAT_GRAY, trimap));
    ASSERT_EQ(trimap.width, image.width);
    ASSERT_EQ(trimap.height, image.height);
    std::vector<std::uint8_t> matte = trimap.bytes;
    ASSERT_EQ(AlphaMatting(image.bytes.data(), matte.data(), image.width, image.height,
                           3 * image.width, image.width, VELORIN_DEFAULT_RAYS,
                           VELORIN_DEFAULT_EXPANSION_RADIUS, VELORIN_DEFAULT_EXPANSION_THRESHOLD),
              VELORIN_OK);
    const std::string hash = Hash(matte, image.width, image.height);
    Found()[{row.set, row.name}] = hash;
    if (Updating()) {
        return;
    }
    EXPECT_EQ(hash, row.hash)
        << "the matte of " << row.set << "/" << row.name << " changed. If the change is meant, "
        << "rewrite the table with `VELORIN_UPDATE_MATTE_HASHES=1 build/tests/matte_hashes_test` "
        << "(one run of the binary, not through ctest, after ctest has made the scribble cases), "
           "check that VELORIN_FORCE_PLAIN=1 gives "
        << "the same table, and say in the commit which figures the change moves";
}

INSTANTIATE_TEST_SUITE_P(Shared, MatteHashTest, testing::ValuesIn(Cases()), [](const auto& row) {
    std::string name = row.param.set + "_" + row.param.name;
    for (char& c : name) {
        c = c == '-' ? '_' : c;
    }
    return name;
});

// A case of the shared data that the table lacks is a case nobody pinned.
TEST(MatteHashTableTest, EveryCaseIsPinned) {
    if (Updating()) {
        GTEST_SKIP() << "the table is being written";
    }
    const std::vector<Pinned> table = ReadTable();
    bool any = false;
    for (const std::string set : {"matting", "scribbles"}) {
        for (const std::string& name : CasesOf(set)) {
            any = true;
            EXPECT_TRUE(
                std::any_of(table.begin(), table.end(),
                            [&](const Pinned& row) { return row.set == set && row.name == name; }))
                << set << "/" << name << " has no row in " << kTable;
        }
    }
    if (!any) {
        GTEST_SKIP() << "no shared cases found (../shared beside the project)";
    }
}

} // namespace
