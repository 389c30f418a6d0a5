#pragma once
// Registers the QML types of the dashboard pages and of the modules they
// import; idempotent. Call on the main thread before an engine loads
// "qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/TranscribePage.qml" with the
// import path "qrc:/qt/qml".
namespace quillo::mainui::dashboard::pages {

void registerTranscribePageQmlTypes();

} // namespace quillo::mainui::dashboard::pages
