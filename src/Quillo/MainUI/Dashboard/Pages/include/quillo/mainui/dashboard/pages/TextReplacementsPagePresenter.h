#pragma once
// The text-replacement page's validation bar: set `rules` to the editor's
// text and read whether it has faulty lines, their count and the first one.
// Notifies only when a value changed. Main thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::pages {

class TextReplacementsPagePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString rules READ rules WRITE setRules NOTIFY rulesChanged)
    Q_PROPERTY(bool hasErrors READ hasErrors NOTIFY validationChanged)
    Q_PROPERTY(QString errorCountText READ errorCountText NOTIFY validationChanged)
    Q_PROPERTY(QString errorDetailText READ errorDetailText NOTIFY validationChanged)

public:
    explicit TextReplacementsPagePresenter(QObject *parent = nullptr);

    QString rules() const { return m_rules; }
    void setRules(const QString &rules);
    bool hasErrors() const { return m_hasErrors; }
    QString errorCountText() const { return m_errorCountText; }
    QString errorDetailText() const { return m_errorDetailText; }

Q_SIGNALS:
    void rulesChanged();
    void validationChanged();

private:
    QString m_rules;
    bool m_hasErrors = false;
    QString m_errorCountText;
    QString m_errorDetailText;
};

} // namespace quillo::mainui::dashboard::pages
