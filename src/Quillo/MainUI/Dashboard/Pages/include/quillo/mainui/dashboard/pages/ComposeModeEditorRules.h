#pragma once
// What the compose-mode editor asks of C++: the palette, a swatch's colour
// and the save step (see ComposeModeSubmission.h).
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::pages {

class ComposeModeEditorRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The palette's hex texts in display order.
    Q_PROPERTY(QStringList palette READ palette CONSTANT)
    Q_PROPERTY(QString defaultColor READ defaultColor CONSTANT)

public:
    explicit ComposeModeEditorRules(QObject *parent = nullptr);

    QStringList palette() const;
    QString defaultColor() const;

    Q_INVOKABLE QColor swatchColor(const QString &colorHex) const;
    // A map of "name", "systemPrompt" and "colorHex" to save, or nothing
    // (undefined in QML) when the input is not saved.
    Q_INVOKABLE QVariant submission(const QString &name, const QString &systemPrompt,
                                       const QString &colorHex) const;
};

} // namespace quillo::mainui::dashboard::pages
