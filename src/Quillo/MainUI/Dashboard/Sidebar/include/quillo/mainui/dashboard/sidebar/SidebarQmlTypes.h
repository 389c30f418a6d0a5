#pragma once
// Registers the sidebar's QML types (Quillo.MainUI.Dashboard.Sidebar) and
// those of the modules it imports; idempotent. Call on the main thread before
// an engine loads the sidebar with the import path "qrc:/qt/qml".
namespace quillo::mainui::dashboard::sidebar {

void registerSidebarQmlTypes();

} // namespace quillo::mainui::dashboard::sidebar
