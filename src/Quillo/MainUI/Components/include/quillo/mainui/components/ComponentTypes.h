#pragma once
// Makes the main window's shared controls (Quillo.MainUI.Components) and the
// design tokens (Quillo.DesignSystem) known to QML. Once per process, before
// the first view that uses them loads; further calls do nothing. Main thread.
namespace quillo::mainui::components {

void registerQmlTypes();

} // namespace quillo::mainui::components
