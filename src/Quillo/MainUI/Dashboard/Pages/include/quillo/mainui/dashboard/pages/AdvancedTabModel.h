#pragma once
// What the Advanced settings tab shows besides the dashboard model's plain
// copies: the threshold as text, the identifier of the active on-device model
// and the size on disk of the installed model packages (the engine
// selection's models folder), measured off the main thread when the tab gets
// its model. Holds no setting.
// Main thread only.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace quillo::mainui::dashboard::viewmodels {
class DashboardViewModel;
}

namespace quillo::mainui::dashboard::pages {

class AdvancedTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The dashboard model (a DashboardViewModel); anything else counts as none.
    Q_PROPERTY(QObject *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(QString vadThresholdText READ vadThresholdText NOTIFY vadThresholdTextChanged)
    Q_PROPERTY(QString activeModel READ activeModel NOTIFY activeModelChanged)
    // "…" until the models folder has been measured.
    Q_PROPERTY(QString cacheSize READ cacheSize NOTIFY cacheSizeChanged)
    Q_PROPERTY(bool cacheSizeMeasured READ cacheSizeMeasured NOTIFY cacheSizeChanged)

public:
    explicit AdvancedTabModel(QObject *parent = nullptr);

    QObject *viewModel() const;
    void setViewModel(QObject *value);
    QString vadThresholdText() const;
    QString activeModel() const;
    QString cacheSize() const;
    bool cacheSizeMeasured() const { return m_cacheBytes.has_value(); }

Q_SIGNALS:
    void viewModelChanged();
    void vadThresholdTextChanged();
    void activeModelChanged();
    void cacheSizeChanged();

private:
    void measureCacheSize();

    QPointer<viewmodels::DashboardViewModel> m_viewModel;
    QMetaObject::Connection m_thresholdConnection;
    QMetaObject::Connection m_activeModelConnection;
    std::optional<std::uint64_t> m_cacheBytes;
    // Drops the result of a measurement that a newer one replaced.
    std::uint64_t m_measurement = 0;
};

} // namespace quillo::mainui::dashboard::pages
