// SPDX-License-Identifier: MIT
// The learned library's tests run on the tiny model the build makes, never on one the user has.
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class TinyModel : public testing::Environment {
public:
    void SetUp() override { setenv("VELORIN_NET_MODEL", VELORIN_NET_TINY_MODEL, 1); }
};

// NOLINTNEXTLINE(cppcoreguidelines-owning-memory): GoogleTest owns and deletes it
const testing::Environment* const kTinyModel = testing::AddGlobalTestEnvironment(new TinyModel);

} // namespace
