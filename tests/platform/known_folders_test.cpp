// The known folders on XDG: which variable wins, and what is ignored.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessaverdin::platform {
namespace {

using testing::ScopedEnv;

// Each XDG variable, when absolute, is used as given, while profile_dir follows HOME.
TEST(KnownFolders, XdgVariablesWinOverTheHomeDefaults) {
  ScopedEnv env({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(profile_dir(), std::filesystem::path("/home/u"));
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/cfg"));
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/data"));
}

// The three passes give an unset, an empty and a relative value in turn; each pass gets its own
// ScopedEnv. Every case must give HOME plus ".config" for roaming data and HOME plus
// ".local/share" for local data.
TEST(KnownFolders, UnsetEmptyOrRelativeXdgVariablesFallBackToHome) {
  for (std::optional<std::string> v :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/dir")}) {
    ScopedEnv env({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", v}, {"XDG_DATA_HOME", v}});
    EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/u/.config"));
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/u/.local/share"));
  }
}

}  // namespace
}  // namespace tessaverdin::platform
