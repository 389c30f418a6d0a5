/*
 * Gives the program snapshot, clear and write access to the desktop clipboard through Qt. A
 * snapshot of another program's clipboard goes through the X11 reader when that is connected;
 * otherwise it goes through QClipboard. Both ways share the type filter, the time bound and the
 * byte budget, and leave the types they gave up on in the shared Watch, where skippedTypes finds
 * them until the next items call.
 */
#include "quillo/platform/QtPasteboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <chrono>

#include "X11ClipboardReader.h"

namespace quillo::platform {

// Held on the heap so that the signal handler can keep a plain pointer to it.
struct QtPasteboard::Watch {
    std::int64_t changes = 0;
    std::vector<std::string> skipped;
    QMetaObject::Connection connection;
    X11ClipboardReader reader;
};

QtPasteboard::QtPasteboard() : m_watch(std::make_unique<Watch>())
{
    Watch *watch = m_watch.get();
    // No receiver object is given, so Qt will not drop this connection by itself: the destructor
    // must disconnect before the Watch is freed.
    m_watch->connection = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed,
                                           [watch](QClipboard::Mode mode) {
                                               // The signal also fires for the X11 primary
                                               // selection, which changes whenever text is
                                               // highlighted; that must not count as a copy.
                                               if (mode == QClipboard::Clipboard)
                                                   ++watch->changes;
                                           });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(m_watch->connection); }

std::int64_t QtPasteboard::changeCount() { return m_watch->changes; }

std::vector<PasteboardItem> QtPasteboard::items()
{
    m_watch->skipped.clear();
    // Another program's clipboard is read over a connection of our own with a
    // deadline for every answer; Quillo's own is at hand in QClipboard.
    if (!QGuiApplication::clipboard()->ownsClipboard() && m_watch->reader.isConnected()) {
        // One deadline covers the whole snapshot, not each type.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadBoundMs);
        auto read = m_watch->reader.read([](const std::string &type) { return isKeptType(QString::fromStdString(type)); },
                                         kMaxSnapshotBytes, deadline);
        m_watch->skipped = std::move(read.skipped);
        // An empty list means nothing was kept and nothing skipped. If types were skipped, one
        // item comes back even when it is empty.
        if (read.item.empty() && m_watch->skipped.empty())
            return {};
        return {std::move(read.item)};
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty())
        return {};
    // Without a connection of our own the reads go through QClipboard, one
    // type at a time, and stop once the time bound has passed.
    QElapsedTimer elapsed;
    elapsed.start();
    PasteboardItem item;
    std::int64_t kept = 0;
    for (const QString &format : formats) {
        if (!isKeptType(format))
            continue;
        // Checked between types only, so a read already under way is not cut short.
        if (elapsed.elapsed() > kReadBoundMs) {
            m_watch->skipped.push_back(format.toStdString());
            continue;
        }
        QByteArray bytes = data->data(format);
        if (bytes.isEmpty())
            continue;
        // Only the type that does not fit is dropped. With a budget of 100 bytes and 60 kept, a
        // 50-byte type is skipped, yet a later 30-byte one is still kept.
        if (kept + bytes.size() > kMaxSnapshotBytes) {
            m_watch->skipped.push_back(format.toStdString());
            continue;
        }
        kept += bytes.size();
        item[format.toStdString()] = bytes.toStdString();
    }
    if (item.empty() && m_watch->skipped.empty())
        return {};
    return {item};
}

std::vector<std::string> QtPasteboard::skippedTypes() const { return m_watch->skipped; }

bool QtPasteboard::isKeptType(const QString &type)
{
    return type.startsWith(QStringLiteral("text/")) || type.startsWith(QStringLiteral("image/"))
           || type == QStringLiteral("UTF8_STRING") || type == QStringLiteral("STRING")
           || type == QStringLiteral("TEXT") || type == QStringLiteral("x-special/gnome-copied-files");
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
    // The clipboard takes ownership in setMimeData, so this is not deleted here.
    auto *data = new QMimeData;
    for (const auto &[type, bytes] : items.front())
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

} // namespace quillo::platform
