#pragma once
// The engine setup step while it is on screen: its cards, the selected engine
// (the card of the stored choice, else the DashScope card), and the write of
// the chosen engine's first provider as the selected transcription provider.
// A stored choice is kept when the step is made; without one the DashScope
// card is applied at once. Main thread.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include "quillo/mainui/onboarding/EngineChoice.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::onboarding {

class OnboardingSetupModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the onboarding flow")
    // One map per card: engine (raw text), title, description, dimmed, note, recommended.
    Q_PROPERTY(QVariantList cards READ cards CONSTANT)
    Q_PROPERTY(QString selectedEngine READ selectedEngine NOTIFY selectedEngineChanged)

public:
    using Report = std::function<void(bool canContinue)>;

    // The stores must outlive the model. `onDevice` decides whether the
    // on-device card is listed.
    OnboardingSetupModel(settings::ProviderStore &providers, settings::SettingsStore &settings,
                         const app::MLXCompatibilityStatus &onDevice, Report reportCanContinue,
                         QObject *parent = nullptr);

    QVariantList cards() const;
    QString selectedEngine() const;
    EngineType selectedEngineType() const { return m_selected; }

    // A click on the card of `engine` (raw text); a dimmed or unknown card does nothing.
    Q_INVOKABLE void select(const QString &engine);

Q_SIGNALS:
    void selectedEngineChanged();

private:
    void applySelection(EngineType engine);

    settings::ProviderStore &m_providers;
    settings::SettingsStore &m_settings;
    std::vector<EngineCard> m_cards;
    Report m_report;
    EngineType m_selected = EngineType::dashscope;
};

} // namespace quillo::mainui::onboarding
