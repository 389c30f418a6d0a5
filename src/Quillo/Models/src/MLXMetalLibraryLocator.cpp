/*
 * Answers whether a tensor backend is compiled in and describes the program's location for
 * diagnostics. The build macro decides the answer, and the executable's path, read from /proc, is
 * what locate() hands back as the library location.
 */
#include "quillo/models/MLXMetalLibraryLocator.h"

#include <system_error>

namespace quillo::models {

namespace {

std::optional<std::filesystem::path> executablePath()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self;
}

} // namespace

// With the backend built in there is a value even if the link cannot be read, because
// hasCPUTensorBackend() takes a value to mean yes.
std::optional<std::filesystem::path> MLXMetalLibraryLocator::locate()
{
#ifdef QUILLO_CPU_TENSOR_BACKEND
    // The backend is part of the program itself.
    return executablePath().value_or(std::filesystem::path("/proc/self/exe"));
#else
    return std::nullopt;
#endif
}

std::string MLXMetalLibraryLocator::diagnosticsString()
{
    const auto self = executablePath();
    std::string text = "Tensor backend library diagnostics:\n";
    text += "  Executable: " + (self ? self->string() : std::string("nil")) + "\n";
    // Goes up past the executable's folder, so /usr/bin/quillo gives /usr/share/quillo.
    text += "  Resources: " + (self ? (self->parent_path().parent_path() / "share" / "quillo").string()
                                    : std::string("nil")) +
            "\n";
#ifdef QUILLO_CPU_TENSOR_BACKEND
    text += "  Tensor backend: CPU (no GPU shader library needed)";
#else
    text += "  WARNING: No tensor backend built in!";
#endif
    return text;
}

} // namespace quillo::models
