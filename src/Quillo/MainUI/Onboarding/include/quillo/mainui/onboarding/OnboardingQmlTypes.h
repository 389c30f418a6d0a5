#pragma once
// Registers the QML types of the onboarding views and of the modules they
// import; idempotent. Call on the main thread before an engine loads
// "qrc:/qt/qml/Quillo/MainUI/Onboarding/OnboardingView.qml" with the import
// path "qrc:/qt/qml".
namespace quillo::mainui::onboarding {

void registerOnboardingQmlTypes();

} // namespace quillo::mainui::onboarding
