#pragma once
// The fixture of a test of one view in a window of its own on the X display.
// It skips without a display, registers the C++ types the view uses and makes
// the fixture's models before anything loads, and tears down in the order
// views need: the window first, then what it left for deferred deletion, then
// the engine, and only then what the view showed (the test's view models and
// stores).
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace quillo::testing::views {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the C++ types the test's views use; runs once a display is known.
    virtual void registerTypes() {}
    // Makes what every test of the fixture shows; runs after registerTypes().
    virtual void makeModels() {}
    // Drops what the view showed; runs after the window and the engine went.
    virtual void releaseModels() {}

    // `source` as a main-window page (showPageView) on a new engine, with
    // `properties` set before it loads; false when it did not show.
    bool showPage(const QUrl &source, const QVariantMap &properties, QSize size);

    // The first item of the window, or of the tree under `root`, with that
    // object name; null when there is none.
    QQuickItem *item(const char *name);
    static QQuickItem *item(QQuickItem *root, const char *name);
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    // A left click on the centre of `target`, which must exist.
    void click(QQuickItem *target);
    // Waits until no animation runs (15 s at most).
    void settle();
    // The window's content as `name`.png in the screenshot folder.
    void screenshot(const char *name);

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

} // namespace quillo::testing::views
