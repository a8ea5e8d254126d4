// SPDX-License-Identifier: MIT
// The known colours' k-nearest search: nanoflann's tree, walked by our own loop so that a
// leaf's distances are taken side by side. The walk reads these members of the built tree,
// nanoflann 1.4's (the configure step checks the version): vAcc (the points in the tree's
// order), root_node, root_bbox[d].low and .high, and of each node child1, child2,
// node_type.sub.divfeat, .divlow and .divhigh, and node_type.lr.left and .right.
#pragma once

#include "libvelorin/known_colours.h"
#include "libvelorin/squarings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nanoflann.hpp>
#include <span>
#include <vector>

// The members above are nanoflann 1.4's.
static_assert(NANOFLANN_VERSION >= 0x140 && NANOFLANN_VERSION < 0x150,
              "known_search.h reads nanoflann 1.4's tree");

namespace velorin::lib::known {

constexpr std::size_t kFeatures = 5; // blue, green, red, x, y

// Known cells of one side, as nanoflann's dataset.
struct Cloud {
    std::vector<std::array<float, kFeatures>> points;

    // NOLINTBEGIN(readability-identifier-naming): the names nanoflann calls
    std::size_t kdtree_get_point_count() const { return points.size(); }

    float kdtree_get_pt(std::size_t i, std::size_t d) const { return points[i][d]; }

    template <class Box> bool kdtree_get_bbox(Box& /*box*/) const { return false; }

    // NOLINTEND(readability-identifier-naming)
};

using Metric = nanoflann::L2_Simple_Adaptor<float, Cloud>;
using Tree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Cloud, kFeatures, std::uint32_t>;

// nanoflann's k-nearest result set (the same insertion, so the same neighbours in the same
// order, ties included), started from an upper bound on the k-th distance: the farthest of
// the previous cell's neighbours from this query. All k nearest lie below the bound, so the
// search still finds them and only skips branches that hold none of them.
class Nearest {
public:
    static constexpr std::size_t kCapacity = KnownColours::kCandidates;

    explicit Nearest(float bound) { m_Distance[kCapacity - 1] = bound; }

    // NOLINTBEGIN(readability-identifier-naming): the names nanoflann calls
    std::size_t size() const { return m_Count; }

    bool full() const { return m_Count == kCapacity; }

    bool addPoint(float dist, std::uint32_t index) {
        std::size_t i = m_Count;
        for (; i > 0 && m_Distance[i - 1] > dist; --i) {
            if (i < kCapacity) {
                m_Distance[i] = m_Distance[i - 1];
                m_Index[i] = m_Index[i - 1];
            }
        }
        if (i < kCapacity) {
            m_Distance[i] = dist;
            m_Index[i] = index;
        }
        m_Count = std::min(m_Count + 1, kCapacity);
        return true;
    }

    float worstDist() const { return m_Distance[kCapacity - 1]; }

    // NOLINTEND(readability-identifier-naming)

    const std::array<std::uint32_t, kCapacity>& Found() const { return m_Index; }

private:
    std::array<std::uint32_t, kCapacity> m_Index{};
    std::array<float, kCapacity> m_Distance{};
    std::size_t m_Count = 0;
};

// A built tree's exact k-nearest search (nanoflann's findNeighbors without slack), step for
// step: the same branches in the same order with the same arithmetic, so the same neighbours
// in the same order. What differs is the leaves: their points are copied in the tree's order,
// coordinate by coordinate, so that a leaf's distances are taken side by side.
class LeafSearch {
public:
    // A branch still to be tried, with the distance bounds on its way.
    struct Pending {
        const Tree::Node* node;
        float least;
        std::array<float, kFeatures> apart;
    };

    // Points a leaf's distances are taken for at once; a longer leaf takes several such runs.
    static constexpr std::size_t kRun = 8;

    LeafSearch(const Tree& tree, const Cloud& cloud) : m_Tree(tree) {
        const std::size_t n = tree.vAcc.size();
        for (std::size_t d = 0; d < kFeatures; ++d) {
            // A run reads up to kRun - 1 points past a leaf's last.
            m_Points[d].assign(n + kRun, 0.0f);
            for (std::size_t i = 0; i < n; ++i) {
                m_Points[d][i] = cloud.points[tree.vAcc[i]][d];
            }
        }
        m_Depth = Depth(tree.root_node);
    }

    // Branches a search can hold pending at once, at most.
    std::size_t Depth() const { return m_Depth; }

    __attribute__((always_inline)) inline void Find(const std::array<float, kFeatures>& query,
                                                    Nearest& result,
                                                    std::span<Pending> pending) const {
        Pending at{m_Tree.root_node, 0.0f, {}};
        for (std::size_t d = 0; d < kFeatures; ++d) {
            const float low = m_Tree.root_bbox[d].low;
            const float high = m_Tree.root_bbox[d].high;
            if (query[d] < low) {
                at.apart[d] = Square(query[d] - low);
                at.least += at.apart[d];
            }
            if (query[d] > high) {
                at.apart[d] = Square(query[d] - high);
                at.least += at.apart[d];
            }
        }
        std::size_t held = 0;
        for (;;) {
            const Tree::Node* node = at.node;
            while (node->child1 != nullptr || node->child2 != nullptr) {
                const auto& split = node->node_type.sub;
                const auto feature = static_cast<std::size_t>(split.divfeat);
                const float value = query[feature];
                const bool lower = (value - split.divlow) + (value - split.divhigh) < 0.0f;
                const float cut = Square(value - (lower ? split.divhigh : split.divlow));
                // The far side waits until the near one is done, with its bound as of now.
                Pending& far = pending[held++];
                far.node = lower ? node->child2 : node->child1;
                far.least = at.least + cut - at.apart[feature];
                far.apart = at.apart;
                far.apart[feature] = cut;
                node = lower ? node->child1 : node->child2;
            }
            Leaf(node->node_type.lr.left, node->node_type.lr.right, query, result);
            for (;;) {
                if (held == 0) {
                    return;
                }
                at = pending[--held];
                if (at.least <= result.worstDist()) {
                    break;
                }
            }
        }
    }

private:
    static std::size_t Depth(const Tree::Node* node) {
        if (node->child1 == nullptr && node->child2 == nullptr) {
            return 0;
        }
        return 1 + std::max(Depth(node->child1), Depth(node->child2));
    }

    // Points first..last - 1 of a leaf, against the worst distance held as it is entered.
    __attribute__((always_inline)) inline void Leaf(std::size_t first, std::size_t last,
                                                    const std::array<float, kFeatures>& query,
                                                    Nearest& result) const {
        const float worst = result.worstDist();
        for (std::size_t run = first; run < last; run += kRun) {
            std::array<float, kRun> distance{};
            for (std::size_t j = 0; j < kRun; ++j) {
                float sum = 0.0f;
                for (std::size_t d = 0; d < kFeatures; ++d) {
                    const float diff = query[d] - m_Points[d][run + j];
                    sum += diff * diff;
                }
                distance[j] = sum;
            }
            for (std::size_t j = 0; j < std::min(kRun, last - run); ++j) {
                if (distance[j] < worst) {
                    result.addPoint(distance[j], m_Tree.vAcc[run + j]);
                }
            }
        }
    }

    const Tree& m_Tree;
    std::array<std::vector<float>, kFeatures> m_Points;
    std::size_t m_Depth = 0;
};

} // namespace velorin::lib::known
