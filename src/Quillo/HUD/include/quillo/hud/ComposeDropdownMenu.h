#pragma once
// The compose-mode menu as its QML view reads it: the rows, the row colours,
// and the two clicks it reports (a mode picked, "Add mode"). Made afresh each
// time the menu opens; once `detach()`ed (its window is going away) clicks do
// nothing. Main thread only.
#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "quillo/hud/HUDWindowSystem.h"

namespace quillo::hud {

class ComposeDropdownMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the HUD when the menu opens")

    // Each row a map: kind ("mode", "separator" or "addMode"); for mode rows
    // also id, name, isBuiltin, isSelected, iconName and modeColor.
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)

public:
    explicit ComposeDropdownMenu(ComposeDropdownContent content, QObject *parent = nullptr);

    const QVariantList &rows() const { return m_rows; }

    // A map of label, icon and background colours.
    Q_INVOKABLE QVariantMap rowColors(bool isSelected, bool isHovered, const QColor &modeColor) const;
    // A mode row was clicked (`id` as in its row).
    Q_INVOKABLE void select(const QString &id);
    // The "Add mode" row was clicked.
    Q_INVOKABLE void dismiss();

    void detach();

private:
    ComposeDropdownContent m_content;
    QVariantList m_rows;
};

} // namespace quillo::hud
