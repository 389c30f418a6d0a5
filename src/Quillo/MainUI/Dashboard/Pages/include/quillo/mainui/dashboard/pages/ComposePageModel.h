#pragma once
// The Compose page's view of the compose-mode store: one map per mode in the
// store's order, and the page's operations by the mode's id text. Follows the
// store's changes of the list and of the selection; `rows` notifies only
// when it changes. The store's rules apply unchanged (built-in modes are
// neither changed nor removed; an unknown or malformed id does nothing).
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quillo::rewrite {
class ComposeModeStore;
}

namespace quillo::mainui::dashboard::pages {

class ComposePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The dashboard's model, whose compose-mode store the page works on.
    Q_PROPERTY(QObject *dashboard READ dashboard WRITE setDashboard NOTIFY dashboardChanged)
    // One map per mode: "id" (upper-case UUID text), "name", "systemPrompt",
    // "colorHex", "isBuiltin", "isSelected", "markerSymbol" (empty for a
    // user's mode, which shows a dot) and "markerColor".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    explicit ComposePageModel(QObject *parent = nullptr);
    explicit ComposePageModel(rewrite::ComposeModeStore &store, QObject *parent = nullptr);

    QObject *dashboard() const { return m_dashboard; }
    void setDashboard(QObject *dashboard);
    QVariantList rows() const { return m_rows; }

    Q_INVOKABLE void select(const QString &id);
    // The texts are stored as given: the editor has trimmed and checked them.
    Q_INVOKABLE void addMode(const QString &name, const QString &systemPrompt, const QString &colorHex);
    Q_INVOKABLE void updateMode(const QString &id, const QString &name, const QString &systemPrompt,
                                const QString &colorHex);
    Q_INVOKABLE void deleteMode(const QString &id);

Q_SIGNALS:
    void dashboardChanged();
    void rowsChanged();

private:
    void setStore(rewrite::ComposeModeStore *store);
    void refresh();

    QPointer<QObject> m_dashboard;
    QPointer<rewrite::ComposeModeStore> m_store;
    QVariantList m_rows;
};

} // namespace quillo::mainui::dashboard::pages
