/*
 * Builds the inputs of an update in memory and records what the updater does with them. Archive
 * bytes from writeArchive can be signed with a SigningKey, and the signature, address and length
 * then go into a FeedItem that feedOf turns into XML. RecordingDriver takes the user and delegate
 * callbacks, answers some at once and stores the other replies for the test to call. waitUntil
 * keeps the event loop turning until the recorded state is the one wanted, and listing takes a
 * folder's contents before and after for comparison.
 */
#pragma once
// What the updater tests build: .tar.gz archives (libarchive), Ed25519 keys
// and signatures (libsodium), update feeds, a recording user driver and
// delegate, and a listing of a folder's files to show that nothing changed.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillo/testing/TarGzWriter.h"
#include "quillo/update/UpdaterCallbacks.h"

namespace quillo::testing {

// One archive member, written in the order given. The content is meant for files and linkTarget
// for symlinks, but both are passed on whatever the kind.
struct ArchiveEntry {
    enum class Kind { file, folder, symlink };
    std::string name;
    std::string content;
    // Octal permission bits. The default applies to folders and symlinks too unless the entry sets
    // its own.
    int mode = 0644;
    Kind kind = Kind::file;
    std::string linkTarget;
};

inline QByteArray writeArchive(const std::vector<ArchiveEntry> &entries)
{
    std::vector<TarEntry> tarEntries;
    for (const auto &item : entries) {
        // The two enums are matched by name, not by a cast, so their order may differ. A kind that
        // is neither folder nor symlink becomes a file.
        const auto kind = item.kind == ArchiveEntry::Kind::folder    ? TarEntry::Kind::folder
                          : item.kind == ArchiveEntry::Kind::symlink ? TarEntry::Kind::symlink
                                                                     : TarEntry::Kind::file;
        // TarEntry takes its values in a different order from ArchiveEntry: kind comes second and
        // mode last.
        tarEntries.push_back({item.name, kind, item.content, item.linkTarget, item.mode});
    }
    const std::string archive = writeTarGz(tarEntries);
    // The size is passed explicitly because compressed data can contain zero bytes, which would
    // end a plain C string early.
    return QByteArray(archive.data(), static_cast<qsizetype>(archive.size()));
}

// A new random Ed25519 pair for each object, so a second SigningKey serves as the wrong key in a
// signature test.
struct SigningKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    SigningKey()
    {
        // libsodium must be initialised before a key is made. A repeated call returns 1, not an
        // error, so many keys can be created in one process.
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init");
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string publicBase64() const
    {
        // Encodes the raw 32 key bytes, which gives 44 Base64 characters.
        return QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64().toStdString();
    }
    std::string sign(const QByteArray &data) const
    {
        unsigned char signature[crypto_sign_BYTES];
        // A detached signature leaves the data untouched. Its length is fixed at
        // crypto_sign_BYTES, so the length output can be null.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64().toStdString();
    }
};

struct FeedItem {
    std::string version;
    std::string url;
    // Zero means unknown: feedOf then leaves out the length element.
    std::uint64_t length = 0;
    std::string signature;
};

// Values are inserted as they stand, so they must already be valid XML text. An empty list gives
// an appcast with no items.
inline QByteArray feedOf(const std::vector<FeedItem> &items)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<appcast>\n";
    for (const auto &item : items) {
        xml += "  <item>\n    <version>" + item.version + "</version>\n    <url>" + item.url + "</url>\n";
        if (item.length)
            xml += "    <length>" + std::to_string(item.length) + "</length>\n";
        // Written even when the signature is empty, unlike the length.
        xml += "    <signature>" + item.signature + "</signature>\n  </item>\n";
    }
    xml += "</appcast>\n";
    return QByteArray::fromStdString(xml);
}

// Every file, folder and link under `root` with its contents, for comparison.
inline std::map<std::string, std::string> listing(const std::filesystem::path &root)
{
    std::map<std::string, std::string> result;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto name = std::filesystem::relative(entry.path(), root).string();
        // The link test comes first because is_directory follows links: a link to a folder would
        // otherwise be recorded as "/" and its target lost.
        if (entry.is_symlink())
            result[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            result[name] = "/";
        else {
            // Binary mode keeps the bytes exact. For an empty file the stream copy sets a failure
            // flag on the text stream, but str() still returns an empty string.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            result[name] = text.str();
        }
    }
    return result;
}

// Runs the event loop until `condition` holds or `timeoutMs` has passed.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0, and one that turns true in the last round of events still counts.
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Records every callback by name ("updateFound 2.0.0") and keeps the replies.
class RecordingDriver final : public update::UpdaterUserDriver, public update::UpdaterDelegate {
public:
    std::vector<std::string> events;
    // These replies stay empty until their callback arrives. A later callback of the same kind
    // overwrites the stored one without calling it.
    std::optional<ChoiceReply> updateReply;
    std::optional<ChoiceReply> installReply;
    std::optional<Cancellation> checkCancellation;
    std::optional<Cancellation> downloadCancellation;
    std::optional<std::string> error;
    std::optional<std::string> noUpdateMessage;
    update::UpdateItem found;
    std::uint64_t expectedLength = 0;
    // A running sum over every dataReceived call, not reset when another download begins, whereas
    // expectedLength holds the last value announced.
    std::uint64_t receivedBytes = 0;
    // The answer given to a permission request, so a test changes it before the updater asks.
    bool automaticChecks = true;

    // Compares the whole text: "updateFound" does not match the recorded "updateFound 2.0.0".
    bool has(const std::string &event) const
    {
        for (const auto &e : events)
            if (e == event)
                return true;
        return false;
    }
    std::size_t count(const std::string &event) const
    {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
    // The events without repeats of one in a row.
    std::vector<std::string> course() const
    {
        std::vector<std::string> result;
        for (const auto &e : events)
            if (result.empty() || result.back() != e)
                result.push_back(e);
        return result;
    }

    void permissionRequested(std::function<void(update::UpdatePermissionResponse)> reply) override
    {
        events.push_back("permissionRequested");
        reply({automaticChecks, false});
    }
    void userCheckBegan(Cancellation cancellation) override
    {
        events.push_back("userCheckBegan");
        checkCancellation = std::move(cancellation);
    }
    void updateFound(const update::UpdateItem &item, ChoiceReply reply) override
    {
        events.push_back("updateFound " + item.displayVersion);
        found = item;
        updateReply = std::move(reply);
    }
    void releaseNotesReceived(const std::string &) override { events.push_back("releaseNotesReceived"); }
    void releaseNotesFailed(const std::string &) override { events.push_back("releaseNotesFailed"); }
    void noUpdateFound(const std::string &message, Acknowledgement acknowledgement) override
    {
        events.push_back("noUpdateFound");
        noUpdateMessage = message;
        // Acknowledged at once, after the message is stored, so the updater can go on without the
        // test. updaterError does the same.
        acknowledgement();
    }
    void updaterError(const std::string &message, Acknowledgement acknowledgement) override
    {
        events.push_back("updaterError");
        error = message;
        acknowledgement();
    }
    void downloadBegan(Cancellation cancellation) override
    {
        events.push_back("downloadBegan");
        downloadCancellation = std::move(cancellation);
    }
    void expectedContentLength(std::uint64_t length) override
    {
        events.push_back("expectedContentLength");
        expectedLength = length;
    }
    void dataReceived(std::uint64_t length) override
    {
        events.push_back("dataReceived");
        receivedBytes += length;
    }
    void extractionBegan() override { events.push_back("extractionBegan"); }
    void extractionProgress(double) override { events.push_back("extractionProgress"); }
    void readyToInstallAndRelaunch(ChoiceReply reply) override
    {
        events.push_back("readyToInstallAndRelaunch");
        installReply = std::move(reply);
    }
    // The function for retrying termination is dropped uncalled, and only the flag shows in the
    // event text.
    void installing(bool terminated, std::function<void()>) override
    {
        events.push_back(terminated ? "installing" : "installing (not terminated)");
    }
    void installedAndRelaunched(bool, Acknowledgement) override { events.push_back("installedAndRelaunched"); }
    void dismissUpdateInterface() override { events.push_back("dismissUpdateInterface"); }
    void focusUpdate() override { events.push_back("focusUpdate"); }

    void validUpdateFound(const update::UpdateItem &item) override
    {
        events.push_back("validUpdateFound " + item.displayVersion);
    }
    void noUpdateFoundForCheck() override { events.push_back("noUpdateFoundForCheck"); }
    bool shouldDownloadReleaseNotes(const update::UpdateItem &) override { return false; }
};

} // namespace quillo::testing
