/*
 * Turns the menu's content into string-keyed maps, one per row, and routes choices back to the
 * content's callbacks. The rows are built once, in the constructor, while hover-dependent colours
 * are worked out on request. A row's id leaves as text and comes back through select(), which
 * parses it again. After detach() the rows remain, but select() and dismiss() do nothing.
 */
#include "quillo/hud/ComposeDropdownMenu.h"

#include "quillo/hud/ComposeDropdownRows.h"

namespace quillo::hud {

ComposeDropdownMenu::ComposeDropdownMenu(ComposeDropdownContent content, QObject *parent)
    : QObject(parent), m_content(std::move(content))
{
    using Kind = ComposeDropdownRow::Kind;
    for (const auto &row : composeDropdownRows(m_content.modes, m_content.selectedId)) {
        switch (row.kind) {
        case Kind::Separator:
            m_rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("separator")}});
            break;
        case Kind::AddMode:
            m_rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("addMode")}});
            break;
        case Kind::Mode:
            // Only mode rows carry these keys; the other two kinds have nothing but "kind", so a
            // reader must check that first.
            m_rows.append(QVariantMap{
                {QStringLiteral("kind"), QStringLiteral("mode")},
                {QStringLiteral("id"), QString::fromStdString(row.mode.id.toString())},
                {QStringLiteral("name"), QString::fromStdString(row.mode.name)},
                {QStringLiteral("isBuiltin"), row.isBuiltin},
                {QStringLiteral("isSelected"), row.isSelected},
                {QStringLiteral("iconName"), row.iconName},
                {QStringLiteral("modeColor"), row.modeColor},
            });
            break;
        }
    }
}

QVariantMap ComposeDropdownMenu::rowColors(bool isSelected, bool isHovered, const QColor &modeColor) const
{
    const auto colors = modeRowColors(isSelected, isHovered, modeColor);
    return {{QStringLiteral("label"), colors.label},
            {QStringLiteral("icon"), colors.icon},
            {QStringLiteral("background"), colors.background}};
}

void ComposeDropdownMenu::select(const QString &id)
{
    const auto uuid = Uuid::parse(id.toStdString());
    // Text that does not parse as a UUID is dropped silently, as is any choice after detach().
    if (!uuid || !m_content.onSelect)
        return;
    // The handler may close the menu and detach this object: keep the callback alive.
    const auto onSelect = m_content.onSelect;
    onSelect(*uuid);
}

void ComposeDropdownMenu::dismiss()
{
    if (!m_content.onDismiss)
        return;
    // Copied because detach(), if called from the handler, would otherwise destroy the function
    // object while it runs.
    const auto onDismiss = m_content.onDismiss;
    onDismiss();
}

void ComposeDropdownMenu::detach()
{
    m_content.onSelect = nullptr;
    m_content.onDismiss = nullptr;
}

} // namespace quillo::hud
