#include "HUD/fakes/FakeHUDWindowSystem.h"

namespace quillo::hud {
namespace {

class FakePanel final : public HUDPanelWindow {
public:
    explicit FakePanel(std::shared_ptr<FakePanelRecord> record) : m_record(std::move(record)) {}
    ~FakePanel() override { m_record->destroyed = true; }

    QRectF frame() const override { return m_record->frame(); }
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
    std::optional<HUDScreen> screen() const override { return std::nullopt; }
    void setHasShadow(bool shadow) override { m_record->hasShadow = shadow; }
    void setIgnoresMouseEvents(bool ignores) override { m_record->ignoresMouseEvents = ignores; }
    void setHoverRect(std::optional<QRectF> rect) override { m_record->hoverRect = rect; }
    void setInteractiveRect(std::optional<QRectF> rect) override { m_record->interactiveRect = rect; }
    void setHoverHandlers(std::function<void()> entered, std::function<void()> exited) override
    {
        m_record->onEntered = std::move(entered);
        m_record->onExited = std::move(exited);
    }

private:
    std::shared_ptr<FakePanelRecord> m_record;
};

} // namespace

std::unique_ptr<HUDPanelWindow> FakeHUDWindowSystem::createPanel(DynamicIslandState &, QSizeF size)
{
    auto record = std::make_shared<FakePanelRecord>();
    record->createdSize = size;
    m_panels.push_back(record);
    return std::make_unique<FakePanel>(record);
}

std::optional<HUDScreen> FakeHUDWindowSystem::mainScreen() const
{
    if (m_mainIndex && *m_mainIndex < m_screens.size())
        return m_screens[*m_mainIndex];
    return std::nullopt;
}

void FakeHUDWindowSystem::observeActiveDisplayChanges(std::function<void()> changed)
{
    ++observerRegistrations;
    m_observer = std::move(changed);
}

void FakeHUDWindowSystem::stopObservingActiveDisplayChanges() { m_observer = nullptr; }

void FakeHUDWindowSystem::emitActiveDisplayChange()
{
    if (m_observer)
        m_observer();
}

} // namespace quillo::hud
