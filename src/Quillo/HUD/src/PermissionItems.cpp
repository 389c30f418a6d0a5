/*
 * Recognises a permissions message by a fixed phrase and turns its bulleted lines into items with
 * a title and a granted flag. The two functions are independent: permissionItems does not look for
 * the phrase.
 */
#include "quillo/hud/PermissionItems.h"

#include <QStringList>

namespace quillo::hud {
namespace {

constexpr char16_t kBullet = u'\u2022';
constexpr char16_t kCheckMark = u'\u2713';

QString trimmedOf(QString text, bool (*drop)(QChar))
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start)))
        ++start;
    while (end > start && drop(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isBulletOrSpace(QChar c) { return c == kBullet || c == u' '; }
bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

} // namespace

bool isPermissionsPrompt(const QString &message)
{
    return message.contains(QLatin1String("Permissions required"), Qt::CaseSensitive);
}

std::vector<PermissionItem> permissionItems(const QString &message)
{
    std::vector<PermissionItem> items;
    for (QString line : message.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The bullet must be the very first character, so an indented one is skipped.
        if (!line.startsWith(kBullet))
            continue;
        const bool granted = line.contains(kCheckMark);
        // "• ✓ Camera" becomes "✓ Camera", then " Camera" without the mark, and the second trim
        // removes the space left over.
        QString title = trimmedOf(line, isBulletOrSpace);
        title.remove(kCheckMark);
        items.push_back({trimmedOf(title, isSpaceOrTab), granted});
    }
    return items;
}

} // namespace quillo::hud
