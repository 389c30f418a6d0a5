#include "quillo/bridge/XdgPaths.h"

#include <gtest/gtest.h>

#include <map>

namespace {

quillo::paths::EnvLookup fakeEnv(std::map<std::string, std::string> values)
{
    return [values](const std::string &name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(XdgPathsTest, DefaultsUnderHome)
{
    const auto folders = quillo::paths::resolveFolders(fakeEnv({{"HOME", "/home/ada"}}));
    EXPECT_EQ(folders.data, "/home/ada/.local/share/Quillo");
    EXPECT_EQ(folders.logs, "/home/ada/.local/state/Quillo/Logs");
    EXPECT_EQ(folders.config, "/home/ada/.config/Quillo");
    EXPECT_EQ(folders.runtime, "/home/ada/.local/share/Quillo");
}

TEST(XdgPathsTest, HonoursAbsoluteXdgVariablesOnly)
{
    const auto folders = quillo::paths::resolveFolders(fakeEnv({{"HOME", "/home/ada"},
                                                                {"XDG_DATA_HOME", "/data"},
                                                                {"XDG_STATE_HOME", "relative/state"},
                                                                {"XDG_CONFIG_HOME", ""},
                                                                {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
    EXPECT_EQ(folders.data, "/data/Quillo");
    EXPECT_EQ(folders.logs, "/home/ada/.local/state/Quillo/Logs");
    EXPECT_EQ(folders.config, "/home/ada/.config/Quillo");
    EXPECT_EQ(folders.runtime, "/run/user/1000/Quillo");
}

} // namespace
