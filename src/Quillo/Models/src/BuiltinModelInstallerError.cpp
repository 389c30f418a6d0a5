/*
 * Builds the error values for a failed model installation and turns them into English text. The
 * factory functions start from simple(), which sets the code, and then fill in the fields that
 * belong to that code. message() switches on the same code to choose which fields to read, so code
 * and fields must agree. Where there is no extra data to show, it falls back to the fixed
 * sentences of describe().
 */
#include "quillo/models/BuiltinModelInstallerError.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::models {

namespace {

// The largest whole binary unit: "16 GiB", "64 KiB", "1000 bytes".
std::string wholeBinarySize(std::uint64_t bytes)
{
    constexpr const char *kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Divides only while nothing is left over, so the text is exact and not rounded: 1048576
    // becomes 1 MiB, while 1536 stays 1536 bytes. Zero fails the size test and gives 0 bytes. TiB
    // is the last unit, so bigger multiples keep counting in it, as in 1024 TiB.
    while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + kUnits[unit];
}

} // namespace

// The view points at a string literal, so it stays valid after the call.
std::string_view describe(BuiltinModelInstallerErrorCode code)
{
    switch (code) {
    case BuiltinModelInstallerErrorCode::httpStatus:
        return "The download server answered with an error status.";
    case BuiltinModelInstallerErrorCode::missingExpectedFiles:
        return "The model package is missing files.";
    case BuiltinModelInstallerErrorCode::tarFailed:
        return "The model package could not be unpacked.";
    case BuiltinModelInstallerErrorCode::invalidResponse:
        return "Invalid download response.";
    case BuiltinModelInstallerErrorCode::cancelled:
        return "Download cancelled.";
    case BuiltinModelInstallerErrorCode::insecureURL:
        return "Model downloads need an HTTPS address.";
    case BuiltinModelInstallerErrorCode::network:
        return "The model download failed.";
    case BuiltinModelInstallerErrorCode::fileSystem:
        return "The model could not be written to disk.";
    case BuiltinModelInstallerErrorCode::downloadTooLarge:
        return "The model download is larger than a model may be.";
    }
    // Reached when the value equals none of the enumerators above, which a cast from a number can
    // produce.
    return "The model download failed.";
}

BuiltinModelInstallerError BuiltinModelInstallerError::fromHttpStatus(int status)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::httpStatus);
    error.httpStatus = status;
    return error;
}

// The order of the names given here is the order in which message() prints them.
BuiltinModelInstallerError BuiltinModelInstallerError::missing(std::vector<std::string> names)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::missingExpectedFiles);
    error.missingFiles = std::move(names);
    return error;
}

BuiltinModelInstallerError BuiltinModelInstallerError::tarFailure(int status, std::string message)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::tarFailed);
    error.exitCode = status;
    error.stderrText = std::move(message);
    return error;
}

BuiltinModelInstallerError BuiltinModelInstallerError::simple(BuiltinModelInstallerErrorCode code)
{
    BuiltinModelInstallerError error;
    error.code = code;
    return error;
}

BuiltinModelInstallerError BuiltinModelInstallerError::networkFailure(std::string message)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::network);
    error.detail = std::move(message);
    return error;
}

// The path is kept as a field of its own, while detail gets just the system's text for the code,
// which is the part message() shows.
BuiltinModelInstallerError BuiltinModelInstallerError::fileFailure(const std::filesystem::path &path,
                                                                   std::error_code code)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::fileSystem);
    error.path = path;
    error.detail = code.message();
    return error;
}

BuiltinModelInstallerError BuiltinModelInstallerError::tooLarge(std::uint64_t limit)
{
    BuiltinModelInstallerError error = simple(BuiltinModelInstallerErrorCode::downloadTooLarge);
    error.limitBytes = limit;
    return error;
}

std::string BuiltinModelInstallerError::message() const
{
    switch (code) {
    case BuiltinModelInstallerErrorCode::httpStatus:
        return "Download failed (HTTP " + std::to_string(httpStatus) + ").";
    case BuiltinModelInstallerErrorCode::missingExpectedFiles: {
        std::string names;
        // The separator is added once names has content, so config.json and vocab.json become
        // "config.json, vocab.json" with no leading comma.
        for (const auto &name : missingFiles)
            names += (names.empty() ? "" : ", ") + name;
        return "Model package is missing files: " + names + ".";
    }
    case BuiltinModelInstallerErrorCode::tarFailed: {
        const std::string prefix = "Failed to extract model (tar exit " + std::to_string(exitCode) + ")";
        // With blank stderrText the sentence ends after the exit code, as in "(tar exit 2).".
        // Otherwise the text follows a colon unchanged, and no full stop is added.
        if (unicode::isBlank(stderrText))
            return prefix + ".";
        return prefix + ": " + stderrText;
    }
    case BuiltinModelInstallerErrorCode::network:
        // An empty detail would leave nothing after the colon, so the general sentence is used
        // instead.
        return detail.empty() ? std::string(describe(code)) : "Download failed: " + detail + ".";
    case BuiltinModelInstallerErrorCode::fileSystem:
        // The path stays out of the text: it names the user's home.
        return detail.empty() ? std::string(describe(code)) : "Could not install the model: " + detail + ".";
    case BuiltinModelInstallerErrorCode::downloadTooLarge:
        return "Model download is larger than " + wholeBinarySize(limitBytes) + ".";
    case BuiltinModelInstallerErrorCode::invalidResponse:
    case BuiltinModelInstallerErrorCode::cancelled:
    case BuiltinModelInstallerErrorCode::insecureURL:
        return std::string(describe(code));
    }
    return std::string(describe(code));
}

} // namespace quillo::models
