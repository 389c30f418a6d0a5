#pragma once
// Shared by the tests that render the HUD on a real X display: the display
// check, event pumping, finding the panel and its items, and screenshots.
// Their main (HUDViewTestMain.cpp) switches Qt to xcb when an X server answers;
// without one every test skips.
#include <QQuickItem>
#include <QQuickWindow>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace quillo::hud::viewtest {

bool hasDisplay();

// Runs the event loop for `duration`.
void pump(std::chrono::milliseconds duration);
// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// The HUD panel's window, or null.
QQuickWindow *panelWindow();
// Items by object name in the visual tree, in tree order; the first or null.
QList<QQuickItem *> findItems(QQuickWindow *window, const QString &objectName);
QQuickItem *findItem(QQuickWindow *window, const QString &objectName);
// Waits until the island's springs have settled and the content fades have
// run (at most a few seconds).
bool settle(QQuickWindow *window);
// Writes the window's content to the screenshot folder under `name`.png.
bool saveScreenshot(QQuickWindow *window, const QString &name);

} // namespace quillo::hud::viewtest
