#include "quillo/platform/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace quillo::platform {

struct QtPasteboard::Watch {
    std::int64_t changes = 0;
    QMetaObject::Connection connection;
};

QtPasteboard::QtPasteboard() : m_watch(std::make_unique<Watch>())
{
    Watch *watch = m_watch.get();
    m_watch->connection = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed,
                                           [watch](QClipboard::Mode mode) {
                                               if (mode == QClipboard::Clipboard)
                                                   ++watch->changes;
                                           });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(m_watch->connection); }

std::int64_t QtPasteboard::changeCount() { return m_watch->changes; }

std::vector<PasteboardItem> QtPasteboard::items()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || data->formats().isEmpty())
        return {};
    PasteboardItem item;
    for (const QString &format : data->formats()) {
        QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            item[format.toStdString()] = bytes.toStdString();
    }
    return {item};
}

void QtPasteboard::clearContents() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

void QtPasteboard::setString(const std::string &text)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtPasteboard::writeItems(const std::vector<PasteboardItem> &items)
{
    // The X11 clipboard holds one item; later items cannot be offered.
    if (items.empty())
        return;
    auto *data = new QMimeData;
    for (const auto &[type, bytes] : items.front())
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace quillo::platform
