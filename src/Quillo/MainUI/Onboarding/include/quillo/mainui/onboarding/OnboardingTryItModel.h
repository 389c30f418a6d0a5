#pragma once
// The try-it step: the configured push-to-talk key's name, followed as the
// hotkey setting changes. Main thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::onboarding {

class OnboardingTryItModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the onboarding flow")
    Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY keyLabelChanged)

public:
    // `settings` must outlive the model.
    explicit OnboardingTryItModel(settings::SettingsStore &settings, QObject *parent = nullptr);

    // The stored display name, as it is.
    QString keyLabel() const;

Q_SIGNALS:
    void keyLabelChanged();

private:
    settings::SettingsStore &m_settings;
};

} // namespace quillo::mainui::onboarding
