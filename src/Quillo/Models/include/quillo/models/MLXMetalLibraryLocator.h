#pragma once
// Whether the compute library the on-device model needs at run time is there.
// The model runs on the CPU tensor backend, which is linked into the program,
// so there is no shader library to find: the backend counts as present when it
// is built in, and the diagnostics text says where the program and its
// resources are. Stateless; any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace quillo::models {

class MLXMetalLibraryLocator {
public:
    // The program that carries the tensor backend, or nothing when the backend
    // is not built in.
    static std::optional<std::filesystem::path> locate();

    // Lines joined with "\n", no trailing newline: a heading, the executable,
    // the resource folder and the verdict.
    static std::string diagnosticsString();
};

} // namespace quillo::models
