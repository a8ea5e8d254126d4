// SPDX-License-Identifier: MIT
// The known colours' k-nearest walk against a brute-force search and against nanoflann's own
// knnSearch on the same tree: the same distances (ties may come in any order), from no bound
// and from the bound the next cell's search starts from; and the votes against candidates
// found by brute force.
#include "libvelorin/known_search.h"
#include "libvelorin/squarings.h"
#include "tests/libvelorin/stage_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

using lib::known::Cloud;
using lib::known::kFeatures;
using lib::known::LeafSearch;
using lib::known::Nearest;
using lib::known::Tree;
using Point = std::array<float, kFeatures>;

constexpr std::size_t kK = Nearest::kCapacity;

float Distance(const Point& a, const Point& b) {
    float sum = 0.0f;
    for (std::size_t d = 0; d < kFeatures; ++d) {
        const float diff = a[d] - b[d];
        sum += diff * diff;
    }
    return sum;
}

// The k least distances from q to the cloud's points, ascending.
std::vector<float> BruteForce(const Cloud& cloud, const Point& q) {
    std::vector<float> all;
    for (const Point& p : cloud.points) {
        all.push_back(Distance(q, p));
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min(all.size(), kK));
    return all;
}

std::vector<float> Distances(const Cloud& cloud, const Point& q, const Nearest& found) {
    std::vector<float> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        out.push_back(Distance(q, cloud.points[found.Found()[i]]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct SearchCase {
    std::size_t points;
    int levels; // coordinates take this many values per axis (few: many ties), 0 for any
};

class KnownSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(KnownSearchTest, FindsTheDistancesOfBruteForceAndOfNanoflann) {
    const std::size_t points = GetParam().points;
    const int levels = GetParam().levels;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto coordinate = [&] {
        const float u = unit(rng);
        return levels == 0
                   ? u
                   : std::floor(u * static_cast<float>(levels)) / static_cast<float>(levels);
    };
    Cloud cloud;
    for (std::size_t i = 0; i < points; ++i) {
        Point p{};
        for (float& v : p) {
            v = coordinate();
        }
        cloud.points.push_back(p);
    }
    const Tree tree(kFeatures, cloud,
                    nanoflann::KDTreeSingleIndexAdaptorParams(lib::KnownColourSettings::kLeafSize));
    const LeafSearch search(tree, cloud);
    std::vector<LeafSearch::Pending> pending(search.Depth());
    // Queries along a path, as the cells of a row come, each next one started from the bound
    // the previous one's neighbours give it.
    std::vector<std::uint32_t> previous;
    Point last{};
    for (int query = 0; query < 200; ++query) {
        Point q{};
        for (std::size_t d = 0; d < kFeatures; ++d) {
            q[d] = query == 0 ? coordinate()
                              : std::clamp(last[d] + 0.05f * (unit(rng) - 0.5f), -0.1f, 1.1f);
        }
        const std::vector<float> expected = BruteForce(cloud, q);
        Nearest unbounded(std::numeric_limits<float>::max());
        search.Find(q, unbounded, pending);
        EXPECT_EQ(Distances(cloud, q, unbounded), expected) << "query " << query;

        std::array<std::uint32_t, kK> index{};
        std::array<float, kK> distance{};
        const std::size_t n = tree.knnSearch(q.data(), kK, index.data(), distance.data());
        std::vector<float> theirs;
        for (std::size_t i = 0; i < n; ++i) {
            theirs.push_back(Distance(q, cloud.points[index[i]]));
        }
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(theirs, expected) << "query " << query;

        if (previous.size() == kK) {
            float farthest = 0.0f;
            for (const std::uint32_t i : previous) {
                farthest = std::max(farthest, Distance(q, cloud.points[i]));
            }
            Nearest bounded(std::nextafter(farthest, std::numeric_limits<float>::infinity()));
            search.Find(q, bounded, pending);
            EXPECT_EQ(Distances(cloud, q, bounded), expected) << "bounded query " << query;
        }
        previous.assign(unbounded.Found().begin(),
                        unbounded.Found().begin() + static_cast<std::ptrdiff_t>(unbounded.size()));
        last = q;
    }
}

// Fewer points than k, one leaf, many leaves; coordinates on a coarse lattice tie often.
INSTANTIATE_TEST_SUITE_P(Clouds, KnownSearchTest,
                         testing::Values(SearchCase{5, 0}, SearchCase{16, 0}, SearchCase{3000, 0},
                                         SearchCase{3000, 4}));

// On a picture of fewer pixels than cells each pixel is its own cell: an unknown pixel's vote
// comes from the k known pixels of each side nearest in colour and position, by brute force.
TEST(KnownColoursTest, VotesComeFromTheNearestKnownPixelsOfEachSide) {
    using lib::KnownColourSettings;
    const Picture24 p = RandomPicture(64, 48, 0.3, 60, 4);
    const lib::Input in = p.View();
    const lib::Region region{0, 0, p.width, p.height};
    const lib::Plane<lib::Label> labels = TrimapLabels(p);
    const lib::KnownColours known(in, region, labels);
    const float scale = KnownColourSettings::kPositionWeight / static_cast<float>(p.width);
    const auto feature = [&](int x, int y) {
        float c[3];
        in.Colour(x, y, c);
        return Point{c[0], c[1], c[2], (static_cast<float>(x) + 0.5f) * scale,
                     (static_cast<float>(y) + 0.5f) * scale};
    };
    std::array<Cloud, 2> sides; // foreground, background
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (labels(x, y) != lib::kUnknown) {
                sides[labels(x, y) == lib::kForeground ? 0 : 1].points.push_back(feature(x, y));
            }
        }
    }
    const auto w = static_cast<std::size_t>(p.width);
    std::array<std::vector<float>, 3> colour;
    std::vector<lib::KnownColours::Vote> votes(w);
    for (int y = 0; y < p.height; ++y) {
        for (auto& row : colour) {
            row.resize(w);
        }
        for (int x = 0; x < p.width; ++x) {
            float c[3];
            in.Colour(x, y, c);
            for (std::size_t k = 0; k < 3; ++k) {
                colour[k][static_cast<std::size_t>(x)] = c[k];
            }
        }
        const std::array<std::span<const float>, 3> rows = {colour[0], colour[1], colour[2]};
        known.ClassifyRow(y,
                          labels.Cells().subspan(static_cast<std::size_t>(labels.Index(0, y)), w),
                          rows, votes);
        for (int x = 0; x < p.width; ++x) {
            if (labels(x, y) != lib::kUnknown) {
                continue;
            }
            const Point q = feature(x, y);
            std::array<float, 2> least{};
            for (std::size_t side = 0; side < 2; ++side) {
                std::vector<std::pair<float, std::size_t>> order;
                for (std::size_t i = 0; i < sides[side].points.size(); ++i) {
                    order.emplace_back(Distance(q, sides[side].points[i]), i);
                }
                std::sort(order.begin(), order.end());
                least[side] = std::numeric_limits<float>::infinity();
                for (std::size_t i = 0; i < std::min(order.size(), kK); ++i) {
                    const Point& c = sides[side].points[order[i].second];
                    least[side] =
                        std::min(least[side], lib::Square(q[0] - c[0]) + lib::Square(q[1] - c[1]) +
                                                  lib::Square(q[2] - c[2]));
                }
            }
            const float near = std::min(least[0], least[1]);
            const float far = std::max(least[0], least[1]);
            const float apart = far > 0.0f ? 1.0f - near / far : 0.0f;
            const lib::KnownColours::Vote& vote = votes[static_cast<std::size_t>(x)];
            EXPECT_EQ(vote.alpha, least[0] <= least[1] ? 1.0f : 0.0f) << x << "," << y;
            EXPECT_EQ(vote.confidence,
                      std::exp(-near * KnownColourSettings::kNearScale) *
                          lib::SquaredTimes<KnownColourSettings::kDecisiveSquarings>(apart))
                << x << "," << y;
        }
    }
}

} // namespace
} // namespace velorin::test
