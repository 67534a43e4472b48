// Home folder rule shared by both programs.
#include <gtest/gtest.h>

#include "platform/home.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;

TEST(HomeDir, AbsoluteHomeVariableWins) {
  tessaverdin::testing::ScopedHome h(std::filesystem::path("/some/where"));
  EXPECT_EQ(platform::home_dir(), std::filesystem::path("/some/where"));
}

// A relative HOME and an unset HOME both lead to the fallback; only absoluteness is checked, since
// the passwd entry's folder differs from machine to machine.
TEST(HomeDir, RelativeOrMissingHomeFallsBackToPasswd) {
  {
    tessaverdin::testing::ScopedHome h(std::filesystem::path("relative/dir"));
    auto d = platform::home_dir();
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->is_absolute());
  }
  {
    // This block covers the missing-HOME case; the first block covered the relative one.
    tessaverdin::testing::ScopedHome h(std::nullopt);
    auto d = platform::home_dir();
    ASSERT_TRUE(d.has_value());  // root has a passwd entry here
    EXPECT_TRUE(d->is_absolute());
  }
}
