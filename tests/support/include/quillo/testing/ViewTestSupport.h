#pragma once
// For tests that render views on a real X display: the display check, event
// pumping, finding items, and screenshots. Their main (Quillo::TestViewMain)
// switches Qt to xcb when an X server answers; without one every test skips.
#include <QList>
#include <QPoint>
#include <QQmlEngine>
#include <QQuickView>
#include <QSize>
#include <QUrl>
#include <QVariantMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillo::testing::views {

bool hasDisplay();

// Runs the event loop for `duration`. Lets Qt render and deliver; never a
// wait for a result: wait for the result with pumpUntil().
void pump(std::chrono::milliseconds duration);
// Runs the event loop until `done` holds or `timeout` of real time passes;
// returns `done()`. Give it a generous bound: it returns as soon as `done` holds.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// Items by object name in the visual tree, in tree order; the first or null.
QList<QQuickItem *> findItems(QQuickWindow *window, const QString &objectName);
QQuickItem *findItem(QQuickWindow *window, const QString &objectName);
QList<QQuickItem *> findItems(QQuickItem *root, const QString &objectName);
QQuickItem *findItem(QQuickItem *root, const QString &objectName);

// Types `text` into the window's focused item key by key (ASCII only).
void typeText(QWindow *window, const QString &text);

// An item's "text" property; empty for a null item.
QString itemText(QQuickItem *item);
// The centre of `item` in its window's coordinates.
QPoint sceneCentre(QQuickItem *item);

// Waits until no item of the window reports `isAnimating` (at most 15 s);
// false if it never settles.
bool settleAnimations(QQuickWindow *window);

// A page of the main window in a view of its own over `engine`: the window's
// background, the root sized to the view, `properties` set before it loads,
// shown at (40, 40) and exposed. Load errors count as test failures; null
// when the page did not load or the window was never exposed.
std::unique_ptr<QQuickView> showPageView(QQmlEngine &engine, const QUrl &source, const QVariantMap &properties,
                                         QSize size);

// Writes the window's content to the screenshot folder (build/screenshots)
// under `name`.png.
bool saveScreenshot(QQuickWindow *window, const QString &name);

} // namespace quillo::testing::views
