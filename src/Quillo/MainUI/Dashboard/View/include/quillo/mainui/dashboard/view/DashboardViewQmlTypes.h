#pragma once
// Registers the QML types of the main window's root view
// (Quillo.MainUI.Dashboard.View) and of every module it imports: the
// onboarding, the sidebar and the pages; idempotent. Call on the main thread
// before an engine loads "qrc:/qt/qml/Quillo/MainUI/Dashboard/View/DashboardView.qml"
// with the import path "qrc:/qt/qml".
namespace quillo::mainui::dashboard::view {

void registerDashboardViewQmlTypes();

} // namespace quillo::mainui::dashboard::view
