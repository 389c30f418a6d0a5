#pragma once
// How a model package installation failed. `message()` is the text the model
// card shows; `describe()` is the fixed sentence of each kind.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillo::models {

enum class BuiltinModelInstallerErrorCode {
    httpStatus,           // the server answered outside 200..299
    missingExpectedFiles, // the unpacked package lacks required files
    tarFailed,            // the archive could not be unpacked (or held a refused entry)
    invalidResponse,      // the answer was not an HTTP response
    cancelled,
    insecureURL,          // an address (or a redirect) that is neither HTTPS nor loopback
    network,              // the transfer itself failed (connection, time-out, TLS)
    fileSystem,           // creating, writing or moving files failed
    downloadTooLarge,     // the download announced or sent more than the cap
};

std::string_view describe(BuiltinModelInstallerErrorCode code);

struct BuiltinModelInstallerError {
    BuiltinModelInstallerErrorCode code = BuiltinModelInstallerErrorCode::cancelled;
    int httpStatus = 0;
    std::vector<std::string> missingFiles;
    int exitCode = 0;          // tarFailed: the unpacker's status
    std::string stderrText;    // tarFailed: the unpacker's message
    std::string detail;        // network, fileSystem: the system's message
    std::filesystem::path path; // fileSystem: what failed (for logs; never shown)
    std::uint64_t limitBytes = 0; // downloadTooLarge: the cap

    static BuiltinModelInstallerError cancelledError() { return {}; }
    static BuiltinModelInstallerError fromHttpStatus(int status);
    static BuiltinModelInstallerError missing(std::vector<std::string> names);
    static BuiltinModelInstallerError tarFailure(int status, std::string message);
    static BuiltinModelInstallerError simple(BuiltinModelInstallerErrorCode code);
    static BuiltinModelInstallerError networkFailure(std::string message);
    static BuiltinModelInstallerError fileFailure(const std::filesystem::path &path, std::error_code error);
    static BuiltinModelInstallerError tooLarge(std::uint64_t limitBytes);

    // "Download failed (HTTP 404).", "Model package is missing files: vocab.json, merges.txt.",
    // "Model download is larger than 16 GiB.", ...
    std::string message() const;
};

} // namespace quillo::models
