/*
 * Builds resource paths relative to the resource folder, and finds that folder from where the
 * executable lies.
 */
#include "quillo/shell/AppResourceLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace quillo::shell {

QString AppResourceLocator::resourceRelativePath(const QString &name, const QString &ext,
                                                 const std::optional<QString> &subdirectory)
{
    const QString file = name + QLatin1Char('.') + ext;
    if (!subdirectory)
        return file;
    // Empty pieces are dropped: "/a//b/" becomes "a/b/" before the file name, and "/" leaves the
    // bare file name.
    const QStringList pieces = subdirectory->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return file;
    return pieces.join(QLatin1Char('/')) + QLatin1Char('/') + file;
}

QString AppResourceLocator::resourceFolder()
{
    // An executable in /usr/bin gives /usr/share/quillo.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quillo"));
}

} // namespace quillo::shell
