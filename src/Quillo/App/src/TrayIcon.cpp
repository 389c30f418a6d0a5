#include "quillo/shell/TrayIcon.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "quillo/shell/AppResourceLocator.h"

namespace quillo::shell {
namespace {

// The image at `path` when it can be read as one.
std::optional<QPixmap> readImage(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return QPixmap::fromImage(image);
}

} // namespace

std::optional<QIcon> TrayIcon::load(const QString &resourceFolder)
{
    const QString name = QStringLiteral("TrayIcon");
    const QString png = QStringLiteral("png");
    const QStringList folders{resourceFolder + QLatin1Char('/') + QLatin1String(AppResourceLocator::kPackagedBundle),
                              resourceFolder};
    for (const QString &folder : folders) {
        const QString base = folder + QLatin1Char('/');
        auto image = readImage(base + AppResourceLocator::resourceRelativePath(name, png, std::nullopt));
        if (!image)
            continue;
        QIcon icon;
        icon.addPixmap(image->scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        if (auto dense = readImage(base + AppResourceLocator::resourceRelativePath(name + QStringLiteral("@2x"), png,
                                                                                   std::nullopt))) {
            QPixmap pixmap = dense->scaled(2 * kSize, 2 * kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(2.0);
            icon.addPixmap(pixmap);
        }
        return icon;
    }
    return std::nullopt;
}

QIcon TrayIcon::drawnFallback()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(QRectF(22, 6, 20, 34), 10, 10);
    QPen stroke(QColor(245, 245, 245), 5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(14, 14, 36, 36), 200 * 16, 140 * 16);
    painter.drawLine(QPointF(32, 50), QPointF(32, 58));
    painter.end();
    return QIcon(pixmap);
}

QIcon TrayIcon::icon(const QString &resourceFolder)
{
    if (auto image = load(resourceFolder))
        return *image;
    return drawnFallback();
}

} // namespace quillo::shell
