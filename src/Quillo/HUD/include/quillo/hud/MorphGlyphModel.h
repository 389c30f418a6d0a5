#pragma once
// The characters of one morphing transcript line as a list model for QML.
// When the line changes, characters whose identity survives stay the same
// rows (moved where needed), vanished ones are removed and new ones inserted,
// so the view can glide, blur out and blur in exactly those. Main thread only.
#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "quillo/hud/LiveTranscriptLayout.h"

namespace quillo::hud {

class MorphGlyphModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int confirmedCount READ confirmedCount WRITE setConfirmedCount NOTIFY confirmedCountChanged)
    // The number of characters, and the line split after the confirmed ones.
    Q_PROPERTY(int count READ rowCount NOTIFY glyphsChanged)
    Q_PROPERTY(QString confirmedText READ confirmedText NOTIFY glyphsChanged)
    Q_PROPERTY(QString provisionalText READ provisionalText NOTIFY glyphsChanged)

public:
    enum Role { GlyphIdRole = Qt::UserRole + 1, LabelRole, IsConfirmedRole };

    explicit MorphGlyphModel(QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    int confirmedCount() const { return m_confirmedCount; }
    void setConfirmedCount(int count);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<MorphGlyph> &glyphs() const { return m_glyphs; }
    QString confirmedText() const;
    QString provisionalText() const;

Q_SIGNALS:
    void textChanged();
    void confirmedCountChanged();
    void glyphsChanged();

private:
    void apply(const std::vector<MorphGlyph> &target);

    QString m_text;
    int m_confirmedCount = 0;
    std::vector<MorphGlyph> m_glyphs;
};

} // namespace quillo::hud
