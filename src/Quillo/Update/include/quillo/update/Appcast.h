#pragma once
// The update feed: an XML document listing the published releases.
//
//   <appcast>
//     <item>
//       <version>1.4.2</version>               compared with the running version
//       <displayVersion>1.4.2</displayVersion> shown to the user (default: version)
//       <url>https://.../quillo-1.4.2.tar.gz</url>  absolute, or relative to the feed
//       <length>12345678</length>              the archive's bytes (optional)
//       <signature>base64</signature>          Ed25519 signature of the whole archive
//       <minimumSystem>12</minimumSystem>      optional
//     </item>
//   </appcast>
//
// Unknown elements are skipped. Pure.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillo/bridge/Result.h"

namespace quillo::update {

struct AppcastItem {
    std::string version;
    std::string displayVersion;
    std::string url;
    std::uint64_t length = 0; // 0: not announced
    std::string signature;    // base64, as the feed gives it
    std::optional<std::string> minimumSystem;

    friend bool operator==(const AppcastItem &, const AppcastItem &) = default;
};

// The feed's items in document order, or why the document is not a feed.
Result<std::vector<AppcastItem>, std::string> parseAppcast(const QByteArray &document);

// The newest item newer than `runningVersion` whose minimum system (if any) is
// not above `systemVersion`; nothing when the running copy is current.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem> &items, const std::string &runningVersion,
                                        const std::string &systemVersion);

} // namespace quillo::update
