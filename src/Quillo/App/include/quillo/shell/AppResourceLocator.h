#pragma once
// Where the application's bundled resources are: the folder "share/quillo"
// beside the folder of the executable (/usr/bin/quillo → /usr/share/quillo; in
// a build tree, build/bin/quillo → build/share/quillo), and the relative path
// of one resource in it.
#include <QString>

#include <optional>

namespace quillo::shell {

struct AppResourceLocator {
    AppResourceLocator() = delete;

    // name + "." + ext, after the subdirectory's non-empty "/"-separated pieces
    // joined with "/" and one more "/". Cannot fail.
    static QString resourceRelativePath(const QString &name, const QString &ext,
                                        const std::optional<QString> &subdirectory);
    // The resource folder of the running application.
    static QString resourceFolder();
    // The folder inside the resource folder that holds packaged resources.
    static constexpr const char *kPackagedBundle = "Quillo_Quillo.bundle";
};

} // namespace quillo::shell
