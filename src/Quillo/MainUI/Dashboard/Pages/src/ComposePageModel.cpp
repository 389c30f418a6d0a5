/*
 * Presents the compose modes of a ComposeModeStore as a list of rows and passes edits back to it.
 * The store comes from the dashboard or straight from the constructor, and setStore moves the
 * signal connections over. Edits do not touch the rows: the store's change signals lead to
 * refresh, which rebuilds the list and announces it if it differs.
 */
#include "quillo/mainui/dashboard/pages/ComposePageModel.h"

#include <QColor>

#include "quillo/mainui/dashboard/pages/ComposeModeLook.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/rewrite/ComposeModeStore.h"

namespace quillo::mainui::dashboard::pages {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives nullopt for text that is not a UUID; the callers then ignore the request.
std::optional<Uuid> idFrom(const QString &text) { return Uuid::parse(text.toStdString()); }

QVariantMap rowMap(const ComposeMode &mode, bool isSelected)
{
    const RgbColor marker = composeMarkerColor(mode);
    return {{QStringLiteral("id"), qt(mode.id.toString())},
            {QStringLiteral("name"), qt(mode.name)},
            {QStringLiteral("systemPrompt"), qt(mode.systemPrompt)},
            {QStringLiteral("colorHex"), qt(mode.colorHex)},
            {QStringLiteral("isBuiltin"), mode.isBuiltin},
            {QStringLiteral("isSelected"), isSelected},
            {QStringLiteral("markerSymbol"), qt(composeMarkerSymbol(mode))},
            {QStringLiteral("markerColor"), QColor(marker.red, marker.green, marker.blue)}};
}

} // namespace

ComposePageModel::ComposePageModel(QObject *parent) : QObject(parent) {}

// Works without a dashboard; the rows are already filled when the constructor returns.
ComposePageModel::ComposePageModel(rewrite::ComposeModeStore &store, QObject *parent) : QObject(parent)
{
    setStore(&store);
}

void ComposePageModel::setDashboard(QObject *dashboard)
{
    if (m_dashboard == dashboard)
        return;
    // The object is kept even if it is not a DashboardViewModel; in that case there is no store
    // and the rows are empty.
    m_dashboard = dashboard;
    auto *model = qobject_cast<viewmodels::DashboardViewModel *>(dashboard);
    // Done before dashboardChanged, so its listeners already find the rows of the new store.
    setStore(model ? &model->composeModeStore() : nullptr);
    Q_EMIT dashboardChanged();
}

void ComposePageModel::setStore(rewrite::ComposeModeStore *store)
{
    if (m_store == store)
        return;
    // Drops all connections from the old store to this model, which would otherwise refresh on its
    // changes and, if the store were set again, be connected twice.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (m_store) {
        connect(m_store, &rewrite::ComposeModeStore::modesChanged, this, &ComposePageModel::refresh);
        connect(m_store, &rewrite::ComposeModeStore::selectedModeIDChanged, this, &ComposePageModel::refresh);
    }
    refresh();
}

void ComposePageModel::refresh()
{
    QVariantList rows;
    if (m_store) {
        for (const ComposeMode &mode : m_store->modes())
            rows.append(rowMap(mode, mode.id == m_store->selectedModeID()));
    }
    // Compares whole rows by value, so a store signal that alters nothing visible does not make
    // the view rebuild its list.
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

void ComposePageModel::select(const QString &id)
{
    if (const auto uuid = idFrom(id); uuid && m_store)
        m_store->selectMode(*uuid);
}

// Takes the texts as given; trimming and the check for blank input belong to
// composeModeSubmission, which has to run first.
void ComposePageModel::addMode(const QString &name, const QString &systemPrompt, const QString &colorHex)
{
    if (m_store)
        m_store->addMode(name.toStdString(), systemPrompt.toStdString(), colorHex.toStdString());
}

void ComposePageModel::updateMode(const QString &id, const QString &name, const QString &systemPrompt,
                                  const QString &colorHex)
{
    if (const auto uuid = idFrom(id); uuid && m_store)
        m_store->updateMode(*uuid, name.toStdString(), systemPrompt.toStdString(), colorHex.toStdString());
}

void ComposePageModel::deleteMode(const QString &id)
{
    if (const auto uuid = idFrom(id); uuid && m_store)
        m_store->deleteMode(*uuid);
}

} // namespace quillo::mainui::dashboard::pages
