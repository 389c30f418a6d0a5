/*
 * Produces the display texts for settings values and measures the size of a folder. The measuring
 * reports no errors: it returns what it could add up.
 */
#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"

#include <system_error>

#include "quillo/bridge/ByteCountFormat.h"
#include "quillo/bridge/NumberFormat.h"

namespace quillo::mainui::dashboard::pages {

namespace fs = std::filesystem;

QString vadThresholdText(double decibels)
{
    return QString::fromStdString(formatFixed(decibels, 0)) + QStringLiteral(" dB");
}

QString inputDeviceBadgeText(const QString &defaultInputDescription)
{
    const QString name = defaultInputDescription.trimmed();
    return name.isEmpty() ? QString::fromLatin1(kNoInputDeviceText) : name;
}

QString cacheSizeText(std::optional<std::uint64_t> bytes)
{
    // A missing size shows an ellipsis, which keeps it apart from a real size of zero.
    if (!bytes)
        return QStringLiteral("…");
    return QString::fromStdString(formatByteCount(*bytes));
}

std::uint64_t folderSizeOnDisk(const fs::path &root)
{
    std::error_code error;
    // symlink_status does not follow links, so a root that is itself a link counts as 0.
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return 0;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end) {
        // Separate from error, so a failing entry is skipped while the walk goes on.
        std::error_code entryError;
        // is_regular_file follows links, hence the second test to leave out linked files.
        if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) {
            const auto size = it->file_size(entryError);
            if (!entryError)
                total += size;
        }
        it.increment(error);
    }
    return total;
}

} // namespace quillo::mainui::dashboard::pages
