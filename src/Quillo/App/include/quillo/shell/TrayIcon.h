#pragma once
// The tray icon's image: "TrayIcon.png" (with its "TrayIcon@2x.png" for dense
// screens) among the application's resources, 18 x 18 logical pixels; a drawn
// microphone glyph when it cannot be loaded.
#include <QIcon>
#include <QString>

#include <optional>

namespace quillo::shell {

struct TrayIcon {
    TrayIcon() = delete;

    static constexpr int kSize = 18;

    // The image from the resource folder (packaged or flat layout), read anew
    // at each call; none when no candidate can be read as an image.
    static std::optional<QIcon> load(const QString &resourceFolder);
    // The glyph drawn when there is no image.
    static QIcon drawnFallback();
    // load(), else the drawn glyph.
    static QIcon icon(const QString &resourceFolder);
};

} // namespace quillo::shell
