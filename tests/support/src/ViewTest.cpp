/*
 * Fixture for tests of QML pages: it skips the test without an X display, builds the models, and
 * passes clicks, lookups and screenshots on to the view helpers. A test calls showPage() first,
 * since the other helpers work on the view it creates.
 */
#include "quillo/testing/ViewTest.h"

#include <QCoreApplication>
#include <QTest>

#include "quillo/testing/ViewTestSupport.h"

namespace quillo::testing::views {

void ViewTest::SetUp()
{
    if (!hasDisplay())
        GTEST_SKIP() << "No X display";
    registerTypes();
    makeModels();
}

void ViewTest::TearDown()
{
    // The view goes before the engine it runs on, pending deletions are carried out while that
    // engine still exists, and the models go last.
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
    releaseModels();
}

bool ViewTest::showPage(const QUrl &source, const QVariantMap &properties, QSize size)
{
    engine = std::make_unique<QQmlEngine>();
    view = showPageView(*engine, source, properties, size);
    return view != nullptr;
}

QQuickItem *ViewTest::item(const char *name)
{
    return findItem(view.get(), QString::fromLatin1(name));
}

QQuickItem *ViewTest::item(QQuickItem *root, const char *name)
{
    return findItem(root, QString::fromLatin1(name));
}

void ViewTest::click(QQuickItem *target)
{
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, sceneCentre(target));
}

void ViewTest::settle()
{
    ASSERT_TRUE(settleAnimations(view.get()));
}

void ViewTest::screenshot(const char *name)
{
    EXPECT_TRUE(saveScreenshot(view.get(), QString::fromLatin1(name)));
}

} // namespace quillo::testing::views
