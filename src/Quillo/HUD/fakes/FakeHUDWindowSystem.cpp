/*
 * Builds windows that draw nothing and instead write what is done to them into a record. The
 * system and the window share that record, so the system's lists keep it readable after the window
 * is destroyed. A template holds the behaviour common to panel, tooltip and dropdown, and the
 * three classes add what differs. Mouse events sent by a test travel through the registered
 * monitors in id order until one returns true. Questions about screens are answered from the list
 * and index the test has set.
 */
#include "quillo/hud/fakes/FakeHUDWindowSystem.h"

#include <algorithm>

namespace quillo::hud {
namespace {

// The floating-window part every fake window shares.
template <class Base, class Record>
class FakeWindow : public Base {
public:
    // The body goes through `m_record` because the parameter has already been moved from.
    explicit FakeWindow(std::shared_ptr<Record> record) : m_record(std::move(record)) { m_record->window = this; }
    ~FakeWindow() override
    {
        // The record outlives the window, so its raw pointer is cleared here; otherwise a later
        // `sendMouse` with this record would hand monitors a dangling pointer.
        m_record->destroyed = true;
        m_record->window = nullptr;
    }

    QRectF frame() const override { return m_record->frame(); }
    // Appends even when the frame equals the previous one, so repeated calls stay countable;
    // `frame()` reads back the last entry.
    void setFrame(const QRectF &frame) override { m_record->frames.push_back(frame); }
    void orderFront() override
    {
        m_record->visible = true;
        ++m_record->orderFrontCount;
    }
    void orderOut() override
    {
        m_record->visible = false;
        ++m_record->orderOutCount;
    }
    bool isVisible() const override { return m_record->visible; }
    std::optional<HUDScreen> screen() const override { return screenOf ? screenOf(frame()) : std::nullopt; }

    // Set by the system after construction and captures that system, so `screen()` may be called
    // only while the system lives. Left empty, the window reports no screen.
    std::function<std::optional<HUDScreen>(const QRectF &)> screenOf;

protected:
    std::shared_ptr<Record> m_record;
};

class FakePanel final : public FakeWindow<HUDPanelWindow, FakePanelRecord> {
public:
    using FakeWindow::FakeWindow;
    void setHasShadow(bool shadow) override { m_record->hasShadow = shadow; }
    void setIgnoresMouseEvents(bool ignores) override { m_record->ignoresMouseEvents = ignores; }
    void setHoverRect(std::optional<QRectF> rect) override { m_record->hoverRect = rect; }
    void setInteractiveRect(std::optional<QRectF> rect) override { m_record->interactiveRect = rect; }
    void setHoverHandlers(std::function<void()> entered, std::function<void()> exited) override
    {
        m_record->onEntered = std::move(entered);
        m_record->onExited = std::move(exited);
    }
};

class FakeTooltip final : public FakeWindow<HUDTooltipWindow, FakeTooltipRecord> {
public:
    FakeTooltip(std::shared_ptr<FakeTooltipRecord> record, QSizeF size)
        : FakeWindow(std::move(record)), m_size(size)
    {
    }
    void setLabel(const QString &label) override { m_record->label = label; }
    // Six more points of width per character beyond "Fn", so a label change shows.
    QSizeF fittingSize() const override
    {
        // With a base of 180 by 26, a five-character label gives 180 + 6 * 3 = 198 wide. The clamp
        // keeps labels of two or fewer characters, even an empty one, at the base width.
        return {m_size.width() + 6.0 * std::max<qsizetype>(0, m_record->label.size() - 2), m_size.height()};
    }
    void fadeIn(async::Duration) override
    {
        // The duration is ignored: the window is visible at once, and the fade also raises
        // `orderFrontCount`.
        ++m_record->fadeIns;
        orderFront();
    }
    void fadeOut(async::Duration) override
    {
        ++m_record->fadeOuts;
        orderOut();
    }

private:
    QSizeF m_size;
};

class FakeDropdown final : public FakeWindow<HUDDropdownWindow, FakeDropdownRecord> {
public:
    using FakeWindow::FakeWindow;
    void setHoverHandlers(std::function<void()> entered, std::function<void()> exited) override
    {
        m_record->onEntered = std::move(entered);
        m_record->onExited = std::move(exited);
    }
};

} // namespace

std::unique_ptr<HUDPanelWindow> FakeHUDWindowSystem::createPanel(DynamicIslandState &, QSizeF size)
{
    auto record = std::make_shared<FakePanelRecord>();
    record->createdSize = size;
    m_panels.push_back(record);
    auto panel = std::make_unique<FakePanel>(record);
    // Read once at creation, so changing the flag later leaves existing panels as they were.
    if (panelsReportScreens)
        panel->screenOf = [this](const QRectF &frame) { return screenAt(frame); };
    return panel;
}

std::unique_ptr<HUDTooltipWindow> FakeHUDWindowSystem::createTooltipPanel(HUDTooltipCard card, const QString &label)
{
    auto record = std::make_shared<FakeTooltipRecord>();
    record->card = card;
    record->label = label;
    m_tooltips.push_back(record);
    auto window = std::make_unique<FakeTooltip>(record, tooltipSize);
    // Measured after the label is in the record, since `fittingSize()` reads it from there.
    record->createdSize = window->fittingSize();
    window->screenOf = [this](const QRectF &frame) { return screenAt(frame); };
    return window;
}

std::unique_ptr<HUDDropdownWindow> FakeHUDWindowSystem::createDropdownPanel(ComposeDropdownContent content)
{
    auto record = std::make_shared<FakeDropdownRecord>();
    record->createdSize = dropdownSize;
    record->content = std::move(content);
    m_dropdowns.push_back(record);
    // No `screenOf` is set, so a dropdown's `screen()` is always absent.
    return std::make_unique<FakeDropdown>(record);
}

HUDMouseMonitorId FakeHUDWindowSystem::addMouseMonitor(HUDMouseMonitor monitor)
{
    // Ids only grow and are not reused, so the map's order is also the order of registration.
    const auto id = m_nextMonitor++;
    m_monitors.emplace(id, std::move(monitor));
    return id;
}

void FakeHUDWindowSystem::removeMouseMonitor(HUDMouseMonitorId id) { m_monitors.erase(id); }

bool FakeHUDWindowSystem::sendMouse(HUDMouseEvent::Type type, const FakeWindowRecord *window, QPointF global)
{
    // Moved before any monitor runs, so one that asks for `mouseLocation()` sees the new position.
    m_mouse = global;
    HUDMouseEvent event;
    event.type = type;
    event.window = window ? window->window : nullptr;
    event.globalPosition = global;
    // A window at (100, 50) and a pointer at (130, 60) give (30, 10). Without a window the global
    // position stands in.
    event.windowPosition = window ? global - window->frame().topLeft() : global;
    // A monitor may add or remove monitors: walk a snapshot of the ids.
    std::vector<HUDMouseMonitorId> ids;
    for (const auto &[id, monitor] : m_monitors)
        ids.push_back(id);
    for (const auto id : ids) {
        const auto it = m_monitors.find(id);
        // Removed by an earlier monitor during this same event. One added meanwhile is not in the
        // snapshot and waits for the next event.
        if (it == m_monitors.end())
            continue;
        // Called through a copy, because a monitor that removes itself would otherwise destroy the
        // function while it runs.
        const HUDMouseMonitor monitor = it->second;
        if (monitor(event))
            return true;
    }
    return false;
}

std::optional<HUDScreen> FakeHUDWindowSystem::screenAt(const QRectF &frame) const
{
    for (const auto &screen : m_screens) {
        // The centre decides for a frame that spans two screens. `contains` counts edges as
        // inside, so a centre on a shared edge goes to the earlier screen in the list.
        if (screen.frame.contains(frame.center()))
            return screen;
    }
    return std::nullopt;
}

std::optional<HUDScreen> FakeHUDWindowSystem::mainScreen() const
{
    // Checked on reading, since the screens can be replaced by a shorter list after the index was
    // set.
    if (m_mainIndex && *m_mainIndex < m_screens.size())
        return m_screens[*m_mainIndex];
    return std::nullopt;
}

void FakeHUDWindowSystem::observeActiveDisplayChanges(std::function<void()> changed)
{
    // Counts replacements too, and stopping does not lower it.
    ++observerRegistrations;
    m_observer = std::move(changed);
}

void FakeHUDWindowSystem::stopObservingActiveDisplayChanges() { m_observer = nullptr; }

void FakeHUDWindowSystem::emitActiveDisplayChange()
{
    // Calling an empty `std::function` would throw, so without an observer this does nothing.
    if (m_observer)
        m_observer();
}

} // namespace quillo::hud
