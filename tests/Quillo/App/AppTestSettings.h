#pragma once
// The settings file a real `quillo` under test starts with, in its data home.
// Every copy keeps its local control server off unless a test gives it a port
// of its own: copies run side by side and would fight over the default one.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillo::testing {

// `entries` are further JSON members, each "\"key\": value", comma-separated.
inline void writeQuilloSettings(const std::filesystem::path &dataHome, const std::string &entries = {},
                                bool controlServerEnabled = false)
{
    const auto folder = dataHome / "Quillo";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::ofstream(folder / "settings.json")
        << "{\"controlServerInitialized\": true, \"controlServerEnabled\": "
        << (controlServerEnabled ? "true" : "false") << (entries.empty() ? "" : ", ") << entries << "}\n";
}

} // namespace quillo::testing
