/*
 * Picks a private place for temporary audio and creates named folders in it. The user's runtime
 * folder is preferred when it passes the ownership and mode checks; otherwise one randomly named
 * folder is made and shared by later calls in the process.
 */
#include "quillo/audio/TemporaryAudioFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillo::audio {
namespace {

// A runtime folder counts only when it is absolute, ours and closed to others.
std::optional<std::filesystem::path> usableRuntimeFolder(const paths::EnvLookup &env)
{
    auto value = env("XDG_RUNTIME_DIR");
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    struct stat info {};
    // Any group or other permission bit disqualifies the folder: 0700 passes, while 0750 leaves
    // 050 after the mask and is refused.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return path;
}

Result<std::filesystem::path, files::FileError> processTemporaryFolder()
{
    static std::mutex mutex;
    static std::optional<std::filesystem::path> folder;
    std::lock_guard lock(mutex);
    // The cached folder is checked on each call, because a clean-up may have removed it during a
    // long run; a new one then replaces it. The lock keeps two threads from each making one.
    if (folder && std::filesystem::is_directory(*folder))
        return *folder;
    std::error_code ignored; // an unusable TMPDIR falls back to /tmp
    auto base = std::filesystem::temp_directory_path(ignored);
    if (base.empty())
        base = "/tmp";
    // mkdtemp overwrites the six X characters in place, so this string holds the real path
    // afterwards.
    std::string pattern = (base / ("quillo-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) // mkdtemp makes the folder 0700
        return fail(files::FileError{pattern, std::error_code(errno, std::generic_category()),
                                     "Could not create the temporary folder"});
    folder = std::filesystem::path(pattern);
    return *folder;
}

} // namespace

Result<std::filesystem::path, files::FileError> privateTemporaryBase(const paths::EnvLookup &env)
{
    // Only the path is formed here; privateTemporaryFolder has the folder made.
    if (auto runtime = usableRuntimeFolder(env))
        return *runtime / "Quillo";
    return processTemporaryFolder();
}

Result<std::filesystem::path, files::FileError> privateTemporaryFolder(const std::string &name,
                                                                       const paths::EnvLookup &env)
{
    auto base = privateTemporaryBase(env);
    if (!base)
        return fail(base.error());
    auto folder = *base / name;
    if (auto made = files::ensurePrivateFolder(folder); !made)
        return fail(made.error());
    return folder;
}

} // namespace quillo::audio
