// Any document as the update feed: parsing gives items that each carry a
// version, an address and a signature, or a reason; the choice of an update
// among them is one of them and newer than the running version; the version
// order is a consistent order on whatever the feed holds.
#include <QByteArray>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillo/update/Appcast.h"
#include "quillo/update/Version.h"

using namespace quillo::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    auto items = parseAppcast(document);
    if (!items) {
        if (items.error().empty())
            std::abort();
        return 0;
    }
    for (const auto &item : *items) {
        if (item.version.empty() || item.url.empty() || item.signature.empty())
            std::abort();
        if (compareVersions(item.version, item.version) != std::strong_ordering::equal)
            std::abort();
        for (const auto &other : *items) {
            const auto forward = compareVersions(item.version, other.version);
            const auto backward = compareVersions(other.version, item.version);
            if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0))
                std::abort();
        }
    }
    for (const char *running : {"0", "1.0", "1.4.2"}) {
        const auto update = newestUpdate(*items, running, "12");
        if (!update)
            continue;
        if (compareVersions(update->version, running) <= 0)
            std::abort();
        bool listed = false;
        for (const auto &item : *items)
            listed = listed || item == *update;
        if (!listed)
            std::abort();
    }
    return 0;
}
