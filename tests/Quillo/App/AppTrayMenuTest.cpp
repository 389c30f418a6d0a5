// The tray menu's items per update phase, on the pure list and on the real
// menu; the tray icon from the resources and its drawn fallback.
#include <QAction>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quillo/shell/TrayIcon.h"
#include "quillo/shell/TrayMenu.h"
#include "quillo/shell/TrayMenuItems.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/update/UpdateState.h"

namespace quillo::shell {
namespace {

using update::UpdatePhase;
using A = TrayMenuAction;

// The whole menu in order. The separator counts as an item with an empty title, so a list that
// lacks it or moves it does not compare equal.
const std::vector<TrayMenuItem> kWithoutUpdate{{A::openMainWindow, "Open Quillo"}, {A::separator, ""}, {A::quit, "Quit"}};

// The update item goes second, between the open item and the separator. The other three items
// repeat kWithoutUpdate, so a change there belongs here too.
std::vector<TrayMenuItem> withUpdate(const std::string &title)
{
    return {{A::openMainWindow, "Open Quillo"}, {A::installUpdate, title}, {A::separator, ""}, {A::quit, "Quit"}};
}

TEST(AppTrayMenuItemsTest, TheUpdateItemShowsInTheFourUpdatePhasesOnly)
{
    // The version is put into the title as it stands: "2.0" gives "Update to v2.0" and
    // "10.0.1-beta" keeps its suffix, each followed by the single character U+2026. Error carries
    // a text as well, but that must not bring up an item.
    const struct {
        UpdatePhase phase;
        std::vector<TrayMenuItem> items;
    } cases[] = {
        {UpdatePhase::Available{"1.4.2"}, withUpdate("Update to v1.4.2\u2026")},
        {UpdatePhase::Downloading{"1.4.2"}, withUpdate("Update to v1.4.2\u2026")},
        {UpdatePhase::Extracting{"2.0"}, withUpdate("Update to v2.0\u2026")},
        {UpdatePhase::ReadyToInstall{"10.0.1-beta"}, withUpdate("Update to v10.0.1-beta\u2026")},
        {UpdatePhase::Error{"The feed could not be read."}, kWithoutUpdate},
        {UpdatePhase::Idle{}, kWithoutUpdate},
        {UpdatePhase::Checking{}, kWithoutUpdate},
    };
    for (const auto &each : cases)
        EXPECT_EQ(trayMenuItems(each.phase), each.items) << each.phase.value.index();
}

// A copy by value of what a QAction shows, so that whole menus can be compared with ==, which on
// the actions themselves would compare pointers.
struct MenuEntry {
    std::string text;
    bool separator = false;
    friend bool operator==(const MenuEntry &, const MenuEntry &) = default;
};

// Besides copying, this expects that no action has a shortcut, so each menu read through it is
// checked for that too.
std::vector<MenuEntry> entries(QMenu &menu)
{
    std::vector<MenuEntry> found;
    for (QAction *action : menu.actions()) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        found.push_back({action->text().toStdString(), action->isSeparator()});
    }
    return found;
}

TEST(AppTrayMenuTest, TheRealMenuIsRebuiltWhenThePhaseChanges)
{
    // Declared before the menu that is built on it, so it is destroyed after it.
    update::UpdateState state;
    TrayMenu tray(state);
    const std::vector<MenuEntry> three{{"Open Quillo", false}, {"", true}, {"Quit", false}};
    EXPECT_EQ(entries(tray.menu()), three);

    // No event loop runs between the phase change and the check, so the new items must be there as
    // soon as menu() is called.
    state.setPhase(UpdatePhase::Downloading{"1.4.2"});
    EXPECT_EQ(entries(tray.menu()),
              (std::vector<MenuEntry>{{"Open Quillo", false}, {"Update to v1.4.2\u2026", false}, {"", true}, {"Quit", false}}));
    // Both phases show the item, so only its title tells whether the menu followed: 1.4.2 must
    // become 1.4.3.
    state.setPhase(UpdatePhase::ReadyToInstall{"1.4.3"});
    EXPECT_EQ(tray.menu().actions().at(1)->text().toStdString(), "Update to v1.4.3\u2026");
    state.setPhase(UpdatePhase::Error{"The download failed."});
    EXPECT_EQ(entries(tray.menu()), three);
}

TEST(AppTrayMenuTest, EachItemAsksForItsCommand)
{
    update::UpdateState state;
    // Set before the menu exists: the constructor has to take up the current phase, not just later
    // changes.
    state.setPhase(UpdatePhase::Available{"1.4.2"});
    TrayMenu tray(state);
    QSignalSpy open(&tray, &TrayMenu::openMainWindowRequested);
    QSignalSpy install(&tray, &TrayMenu::installUpdateRequested);
    QSignalSpy quit(&tray, &TrayMenu::quitRequested);
    // The count is asserted first because the indexes below rely on it: 0 opens, 1 installs, 2 is
    // the separator, 3 quits.
    const auto actions = tray.menu().actions();
    ASSERT_EQ(actions.size(), 4);

    actions[0]->trigger();
    EXPECT_EQ(open.count(), 1);
    actions[1]->trigger();
    EXPECT_EQ(install.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    actions[3]->trigger();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(install.count(), 1);
}

// A failed assertion here leaves only this helper; the calling test is marked as failed but runs
// on.
void writeImage(const std::filesystem::path &file, int size)
{
    std::filesystem::create_directories(file.parent_path());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(245, 245, 245, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

struct AppTrayIconTest : ::testing::Test {
    QString folder() const { return QString::fromStdString(temp.path().string()); }
    quillo::testing::TempFolder temp;
};

TEST_F(AppTrayIconTest, ThePackagedImageIsShownAt18Points)
{
    // Both files are 64 pixels wide, so the sizes 18 and 36 can only come from scaling.
    writeImage(temp / "Quillo_Quillo.bundle" / "TrayIcon.png", 64);
    writeImage(temp / "Quillo_Quillo.bundle" / "TrayIcon@2x.png", 64);

    const auto icon = TrayIcon::load(folder());
    ASSERT_TRUE(icon);
    // The plain image and the dense one, both scaled to the icon's size.
    EXPECT_EQ(icon->availableSizes(), (QList<QSize>{QSize(18, 18), QSize(36, 36)}));
    // At ratio 2.0 the pixmap has 36 pixels a side, which is 36 / 2 = 18 in device-independent
    // units.
    EXPECT_EQ(icon->pixmap(QSize(18, 18), 2.0).deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_EQ(icon->pixmap(QSize(18, 18), 2.0).size(), QSize(36, 36));
}

TEST_F(AppTrayIconTest, TheFlatLayoutIsFoundToo)
{
    writeImage(temp / "TrayIcon.png", 18);
    EXPECT_TRUE(TrayIcon::load(folder()));
}

TEST_F(AppTrayIconTest, WithoutAReadableImageTheDrawnGlyphIsShown)
{
    EXPECT_FALSE(TrayIcon::load(folder()));
    // Not an image at all: the next candidate, then none.
    std::filesystem::create_directories(temp / "Quillo_Quillo.bundle");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before load reads it.
    std::ofstream(temp / "Quillo_Quillo.bundle" / "TrayIcon.png") << "not a picture";
    EXPECT_FALSE(TrayIcon::load(folder()));

    const QIcon shown = TrayIcon::icon(folder());
    ASSERT_FALSE(shown.isNull());
    // QIcon has no equality operator, so the rendered pixels are compared.
    EXPECT_EQ(shown.pixmap(64, 64).toImage(), TrayIcon::drawnFallback().pixmap(64, 64).toImage());
}

TEST(AppTrayIconResourcesTest, TheBuiltResourcesHoldTheIcon)
{
    const auto icon = TrayIcon::load(QStringLiteral(QUILLO_BUILD_RESOURCES));
    ASSERT_TRUE(icon);
    const QImage image = icon->pixmap(QSize(18, 18), 1.0).toImage();
    // Something is drawn, and not everywhere.
    int opaque = 0;
    // Counts the pixels more than about half opaque. Of the 324 in an 18 by 18 image, a blank one
    // would give 0 and a filled square 324; both fail.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(opaque, 10);
    EXPECT_LT(opaque, image.width() * image.height());
}

} // namespace
} // namespace quillo::shell
