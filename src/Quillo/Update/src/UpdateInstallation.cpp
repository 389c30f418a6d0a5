/*
 * Checks the signature of a downloaded archive and swaps the install folder for an unpacked new
 * copy. The functions share no state and pass paths and error texts back to their caller. Working
 * folders are made beside the install folder, so that the swap itself is done by renaming. The
 * installation manifest governs what happens to the old copy: listed files are deleted, and
 * everything else is moved into the new copy or left where it is.
 */
#include "quillo/update/UpdateInstallation.h"

#include <QFile>

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "quillo/update/InstallManifest.h"

namespace quillo::update {

namespace fs = std::filesystem;

namespace {

std::string systemError(int number)
{
    return std::strerror(number);
}

// Malformed text becomes an empty array, which the callers then refuse by its length.
QByteArray fromBase64(const std::string &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// A new folder "<parent>/.<name>.<what>-XXXXXX".
Result<fs::path, std::string> makeBeside(const fs::path &folder, const std::string &what)
{
    // For /opt/quillo and "update" the pattern is /opt/.quillo.update-XXXXXX. mkdtemp replaces the
    // X's in this same string, which then names the new folder.
    std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + "." + what + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail("Quillo cannot write beside its install folder " + folder.parent_path().string() + ": " +
                    systemError(errno) + ".");
    return fs::path(pattern);
}

// What of the old copy goes: the files its manifest lists, then the folders
// that held them once they are empty.
struct OldCopyRemoval {
    std::set<fs::path> files;
    // Sorted with a parent before what it holds, so walking the set backwards meets the deepest
    // folders first.
    std::set<fs::path> folders;
};

OldCopyRemoval oldCopyRemoval(const InstallManifest &manifest)
{
    OldCopyRemoval plan;
    plan.files.insert(fs::path(kInstallManifestName));
    for (const auto &file : manifest.files) {
        plan.files.insert(file);
        // For lib/plugins/a.so this adds lib/plugins and then lib. The loop relies on the
        // manifest's paths being relative: their parents run out at the empty path, while the
        // parent of "/" is "/" again.
        for (auto folder = file.parent_path(); !folder.empty(); folder = folder.parent_path())
            plan.folders.insert(folder);
    }
    return plan;
}

// Moves what the old copy holds beyond its manifest into the new one, at the
// same place; what the new copy has there already stays in the old one.
void carryOver(const fs::path &old, const fs::path &current, const fs::path &relative, const OldCopyRemoval &plan)
{
    std::error_code error;
    // The names are gathered first because the entries are renamed out of this folder while the
    // loop below works through them.
    std::vector<fs::path> entries;
    for (const auto &entry : fs::directory_iterator(old / relative, error))
        entries.push_back(entry.path().filename());
    for (const auto &name : entries) {
        const auto path = relative / name;
        const auto status = fs::symlink_status(old / path, error);
        // Only a real folder that also held listed files is entered. Any other folder, and a link
        // to a folder, is moved as a whole.
        if (fs::is_directory(status) && plan.folders.contains(path)) {
            carryOver(old, current, path, plan);
            continue;
        }
        // Listed files are left for removeOldCopy. Links are not followed in the second test, so
        // even a dangling link in the new copy counts as taken.
        if (plan.files.contains(path) || fs::exists(fs::symlink_status(current / path, error)))
            continue;
        // The new copy may lack the parent folder, for example when only the old release had files
        // there, and rename does not create it.
        fs::create_directories((current / path).parent_path(), error);
        ::rename((old / path).c_str(), (current / path).c_str()); // what cannot move stays in the old copy
    }
}

// Removes the listed files and their emptied folders from the old copy, and
// the old copy itself when nothing else is left in it.
void removeOldCopy(const fs::path &old, const OldCopyRemoval &plan)
{
    // Errors are passed over here: a file that cannot be removed keeps its folders from being
    // empty, and so the old copy stays.
    std::error_code error;
    // A listed name that is a folder by now is kept, since remove would also delete an empty
    // folder.
    for (const auto &file : plan.files)
        if (!fs::is_directory(fs::symlink_status(old / file, error)))
            fs::remove(old / file, error);
    // Deepest first; a folder that still holds something is kept.
    for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder)
        if (fs::is_directory(fs::symlink_status(old / *folder, error)) && fs::is_empty(old / *folder, error))
            fs::remove(old / *folder, error);
    if (fs::is_empty(old, error))
        fs::remove(old, error);
}

} // namespace

std::optional<QByteArray> decodePublicKey(const std::string &base64)
{
    const auto key = fromBase64(base64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    return key;
}

Result<void, std::string> verifyArchiveSignature(const fs::path &archive, const std::string &signatureBase64,
                                                 const QByteArray &publicKey)
{
    static const std::string refused = "The update's signature is not valid, so it was not installed.";
    const auto signature = fromBase64(signatureBase64);
    // The verification reads a fixed number of bytes from each of these buffers, so both sizes
    // must be exact before the call.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return fail(refused);
    QFile file(QString::fromStdString(archive.string()));
    if (!file.open(QIODevice::ReadOnly))
        return fail("The downloaded update cannot be read: " + file.errorString().toStdString() + ".");
    const auto size = file.size();
    // An empty file cannot be mapped, so it is verified through this one byte with a length of 0.
    static const unsigned char empty = 0;
    const unsigned char *data = size > 0 ? file.map(0, size) : &empty;
    if (!data)
        return fail("The downloaded update cannot be read: " + file.errorString().toStdString() + ".");
    // May run more than once: it returns 1 when the library is already set up, and only a negative
    // value is a failure.
    if (sodium_init() < 0)
        return fail(std::string("The update's signature cannot be checked."));
    const int verdict = crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                                    data, static_cast<unsigned long long>(size),
                                                    reinterpret_cast<const unsigned char *>(publicKey.constData()));
    if (verdict != 0)
        return fail(refused);
    return {};
}

Result<void, std::string> checkReplaceable(const fs::path &installFolder)
{
    std::error_code error;
    if (installFolder.empty() || !fs::is_directory(installFolder, error))
        return fail("Quillo's install folder " + installFolder.string() + " was not found.");
    // The swap renames an entry of the parent, and carrying files over takes entries out of the
    // folder itself, so both must be writable.
    for (const auto &folder : {installFolder, installFolder.parent_path()}) {
        if (::access(folder.c_str(), W_OK) != 0)
            return fail("Quillo cannot replace its install folder: " + folder.string() + " is not writable (" +
                        systemError(errno) + ").");
    }
    // Without a manifest the folder may be shared with other programs, and replacing it would move
    // their files too.
    if (auto manifest = readInstallManifest(installFolder); !manifest)
        return fail(manifest.error());
    return {};
}

Result<fs::path, std::string> makeStagingFolder(const fs::path &installFolder)
{
    return makeBeside(installFolder, "update");
}

Result<fs::path, std::string> stagedCopy(const fs::path &staging, const fs::path &executable)
{
    std::error_code error;
    if (fs::is_regular_file(staging / executable, error))
        return staging;
    std::vector<fs::path> entries;
    for (const auto &entry : fs::directory_iterator(staging, error))
        entries.push_back(entry.path());
    // The second accepted layout is a single wrapping folder: staging/quillo-2/bin/quillo instead
    // of staging/bin/quillo. With anything else beside that folder, the archive is refused.
    if (entries.size() == 1 && fs::is_directory(entries.front(), error) &&
        fs::is_regular_file(entries.front() / executable, error))
        return entries.front();
    return fail("The update archive does not hold " + executable.string() + ".");
}

Result<void, std::string> replaceInstallFolder(const fs::path &installFolder, const fs::path &staged)
{
    // Read before anything moves, so that a damaged manifest stops the update while the old copy
    // is still in place.
    auto manifest = readInstallManifest(installFolder);
    if (!manifest)
        return fail(manifest.error());
    std::error_code error;
    const auto permissions = fs::status(installFolder, error).permissions();
    if (error)
        return fail("Quillo's install folder " + installFolder.string() + " cannot be read: " + error.message() + ".");
    // The new copy's own list, made before anything of the old folder joins it.
    if (auto written = writeInstallManifest(staged); !written)
        return fail(written.error());
    // A folder made by mkdtemp is open to its owner alone, so the new copy takes over the old
    // folder's permissions before it goes live.
    fs::permissions(staged, permissions, error);
    if (error)
        return fail("The update cannot be prepared: " + error.message() + ".");
    auto aside = makeBeside(installFolder, "old");
    if (!aside)
        return fail(aside.error());
    // Renaming onto the new empty folder replaces it in one step.
    if (::rename(installFolder.c_str(), aside->c_str()) != 0) {
        // Taken at once, because the cleanup that follows may change errno.
        const auto reason = systemError(errno);
        fs::remove(*aside, error);
        return fail("Quillo cannot replace its install folder " + installFolder.string() + ": " + reason + ".");
    }
    // At this point nothing stands at the install path, so a failure here first tries to rename
    // the old copy back.
    if (::rename(staged.c_str(), installFolder.c_str()) != 0) {
        const auto reason = systemError(errno);
        if (::rename(aside->c_str(), installFolder.c_str()) != 0)
            return fail("Quillo could not put the update in place (" + reason + ") nor its old copy back; it is at " +
                        aside->string() + ".");
        return fail("Quillo cannot replace its install folder " + installFolder.string() + ": " + reason + ".");
    }
    // From here on the update counts as done. The two steps below report no failure; what they
    // cannot move or remove stays in the folder set aside.
    const auto plan = oldCopyRemoval(*manifest);
    carryOver(*aside, installFolder, {}, plan);
    removeOldCopy(*aside, plan);
    return {};
}

} // namespace quillo::update
