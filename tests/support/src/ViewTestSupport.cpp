/*
 * Helpers that show a QML page in a real window, find items in it, feed it input and wait for it
 * to come to rest, together with the main() of the view tests. main() decides between the X server
 * and the offscreen platform before Qt starts and leaves the answer in g_hasDisplay, which
 * hasDisplay() hands to the tests. The waiting functions run a nested event loop, so timers,
 * animations and rendering go on while a test waits.
 */
#include "quillo/testing/ViewTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace quillo::testing::views {
namespace {

bool g_hasDisplay = false;

// X is reachable: checked before Qt connects, which would abort without it.
bool displayReachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // With null arguments xcb takes the display from DISPLAY. A failed attempt still returns an
    // object carrying the error, which is why the error is queried and the connection released in
    // both cases.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

// Walks the visual tree: delegates of repeaters and views are children of
// their visual parents there, not necessarily in the object tree.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &found)
{
    // The parent is added before its children, so findItem() returns the outermost, earliest match
    // when a name occurs more than once.
    if (item->objectName() == objectName)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, objectName, found);
}

bool anyAnimating(QQuickItem *item)
{
    // An item without this property gives an invalid QVariant and counts as at rest.
    const QVariant animating = item->property("isAnimating");
    if (animating.isValid() && animating.toBool())
        return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem *child) { return anyAnimating(child); });
}

} // namespace

bool hasDisplay() { return g_hasDisplay; }

void pump(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        // One last look at the condition, which may have come true since the loop tested it.
        if (elapsed.elapsed() >= timeout.count())
            return done();
        pump(10ms);
    }
    return true;
}

QList<QQuickItem *> findItems(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (root)
        collect(root, objectName, found);
    return found;
}

QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    const auto found = findItems(root, objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QList<QQuickItem *> findItems(QQuickWindow *window, const QString &objectName)
{
    return window ? findItems(window->contentItem(), objectName) : QList<QQuickItem *>();
}

QQuickItem *findItem(QQuickWindow *window, const QString &objectName)
{
    return window ? findItem(window->contentItem(), objectName) : nullptr;
}

bool settleAnimations(QQuickWindow *window)
{
    using namespace std::chrono_literals;
    if (!window)
        return false;
    // Work posted by the change itself first, so the animations it starts are seen.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    return pumpUntil([&] { return !anyAnimating(window->contentItem()); }, 15000ms);
}

bool saveScreenshot(QQuickWindow *window, const QString &name)
{
    const QString folder = QStringLiteral(QUILLO_SCREENSHOT_DIR);
    if (!window || !QDir().mkpath(folder))
        return false;
    const QImage image = window->grabWindow();
    return !image.isNull() && image.save(QStringLiteral("%1/%2.png").arg(folder, name));
}

std::unique_ptr<QQuickView> showPageView(QQmlEngine &engine, const QUrl &source, const QVariantMap &properties,
                                         QSize size)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The view does not own an engine passed in, so the caller must keep the engine alive longer
    // than the view.
    auto view = std::make_unique<QQuickView>(&engine, nullptr);
    view->setColor(QColor(28, 28, 30));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Has to come before setSource(), which creates the root object and gives it these values.
    view->setInitialProperties(properties);
    view->resize(size);
    view->setSource(source);
    // Errors are reported as test failures here, so the cause is shown even when the caller only
    // sees a null view.
    for (const auto &error : view->errors())
        ADD_FAILURE() << error.toString().toStdString();
    if (!view->rootObject())
        return nullptr;
    view->setPosition(40, 40);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

void typeText(QWindow *window, const QString &text)
{
    // Meant for Latin-1 text: toLatin1() turns any other character into 0.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

QString itemText(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

QPoint sceneCentre(QQuickItem *item)
{
    // An unscaled 100 by 40 item at scene position (10, 20) gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace quillo::testing::views

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // This has to happen before QGuiApplication is built, because its constructor reads
    // QT_QPA_PLATFORM and connects to the display.
    const bool reachable = quillo::testing::views::displayReachable();
    // The test runner sets the offscreen platform for every test; these want
    // the real X server when there is one.
    qputenv("QT_QPA_PLATFORM", reachable ? "xcb" : "offscreen");
    QGuiApplication app(argc, argv);
    // The platform name is checked too, so the tests run only if Qt really came up on xcb.
    quillo::testing::views::g_hasDisplay = reachable && QGuiApplication::platformName() == QLatin1String("xcb");
    return RUN_ALL_TESTS();
}
