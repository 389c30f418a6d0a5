#pragma once
// Registers the QML types of the dashboard's pages (Quillo.MainUI.Dashboard.Pages)
// and of the modules they import; idempotent. Call on the main thread before
// an engine loads a page with the import path "qrc:/qt/qml".
namespace quillo::mainui::dashboard::pages {

void registerPagesQmlTypes();

} // namespace quillo::mainui::dashboard::pages
