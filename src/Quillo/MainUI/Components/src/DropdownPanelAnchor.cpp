#include "quillo/mainui/components/DropdownPanelAnchor.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalBlocker>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillo::mainui::components {
namespace {

constexpr const char *kPanelView = "qrc:/qt/qml/Quillo/MainUI/Components/DropdownPanelContent.qml";
// The list's top edge lies this far below the control's bottom edge.
constexpr qreal kGap = 4;

// Above the application's windows, never focused, placed exactly where asked
// (the window manager neither moves it on screen nor decorates it).
constexpr Qt::WindowFlags kPanelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint;

} // namespace

// Sees every press on its way to one of the application's windows; passes
// every event on.
class DropdownPanelAnchor::PressMonitor final : public QObject {
public:
    explicit PressMonitor(DropdownPanelAnchor &owner) : m_owner(owner) { qGuiApp->installEventFilter(this); }
    ~PressMonitor() override { qGuiApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        // Items receive the same press from their window: only the window counts.
        auto *window = qobject_cast<QWindow *>(watched);
        if (!window)
            return false;
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)
            m_owner.onPress(window, mouse->globalPosition());
        return false;
    }

private:
    DropdownPanelAnchor &m_owner;
};

DropdownPanelAnchor::DropdownPanelAnchor(QQuickItem *parent) : QQuickItem(parent) {}

DropdownPanelAnchor::~DropdownPanelAnchor()
{
    // Going away: the list, the monitor and the observer go too, told to nobody.
    QSignalBlocker quiet(this);
    dismiss();
}

void DropdownPanelAnchor::setIsPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    Q_EMIT isPresentedChanged();
    update();
}

void DropdownPanelAnchor::setOptions(const QVariantList &options)
{
    if (m_options == options)
        return;
    m_options = options;
    Q_EMIT optionsChanged();
}

void DropdownPanelAnchor::setSelected(const QString &selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    Q_EMIT selectedChanged();
}

QQuickWindow *DropdownPanelAnchor::panel() const { return m_panel.data(); }

void DropdownPanelAnchor::pick(const QString &label)
{
    Q_EMIT picked(label);
    Q_EMIT dismissRequested();
}

bool DropdownPanelAnchor::takeClosingPress() { return std::exchange(m_closingPressOnControl, false); }

void DropdownPanelAnchor::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        if (!value.window) {
            // Taken out of its window: the list goes with it.
            dismiss();
            if (m_isPresented)
                Q_EMIT dismissRequested();
        } else {
            // An open flag set while the control had no window opens the list now.
            update();
        }
    } else if (change == ItemVisibleHasChanged && !value.boolValue && m_isPresented) {
        dismiss();
        Q_EMIT dismissRequested();
    }
}

void DropdownPanelAnchor::update()
{
    if (!m_isPresented)
        dismiss();
    else if (!m_panel)
        show();
    // An open list is never rebuilt: new options show at the next opening.
}

QRectF DropdownPanelAnchor::controlRectOnScreen() const
{
    // The control holds this item and has its frame; without one, this item's own.
    const QQuickItem *reference = parentItem() ? parentItem() : this;
    const QPointF topLeft = reference->mapToGlobal(QPointF(0, 0));
    return {topLeft, QSizeF(reference->width(), reference->height())};
}

void DropdownPanelAnchor::show()
{
    QQuickWindow *host = window();
    QQmlEngine *engine = qmlEngine(this);
    if (!host || !engine || !isVisible())
        return; // the flag stays set; a later change tries again

    auto *view = new QQuickView(engine, nullptr);
    view->setFlags(kPanelFlags);
    view->setTransientParent(host);
    QSurfaceFormat format = view->format();
    format.setAlphaBufferSize(8);
    view->setFormat(format);
    view->setColor(Qt::transparent);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("anchor"), QVariant::fromValue<QObject *>(this)},
                                {QStringLiteral("options"), m_options}});
    view->setSource(QUrl(QString::fromLatin1(kPanelView)));
    for (const auto &error : view->errors())
        qWarning("Drop-down list: %s", qPrintable(error.toString()));
    m_panel = view;
    placePanel();
    // The rows are laid out just before the first frame: follow the list's
    // fitting size as it settles.
    if (QQuickItem *root = view->rootObject()) {
        connect(root, &QQuickItem::implicitWidthChanged, this, &DropdownPanelAnchor::placePanel);
        connect(root, &QQuickItem::implicitHeightChanged, this, &DropdownPanelAnchor::placePanel);
    }
    view->show();
    view->raise();
    Q_EMIT panelChanged();

    m_closingPressOnControl = false;
    m_monitor = std::make_unique<PressMonitor>(*this);
    m_deactivateObserver = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                   [this](Qt::ApplicationState state) {
                                       if (state != Qt::ApplicationActive)
                                           Q_EMIT dismissRequested();
                                   });
}

void DropdownPanelAnchor::placePanel()
{
    if (!m_panel)
        return;
    const QQuickItem *root = m_panel->rootObject();
    const QSizeF fitting = root ? QSizeF(std::ceil(root->implicitWidth()), std::ceil(root->implicitHeight())) : QSizeF();
    const QRectF control = controlRectOnScreen();
    const qreal width = std::max(std::ceil(control.width()), fitting.width());
    const QPoint origin(static_cast<int>(std::lround(control.left())),
                        static_cast<int>(std::lround(control.bottom() + kGap)));
    m_panel->setGeometry(QRect(origin, QSize(static_cast<int>(width), static_cast<int>(fitting.height()))));
}

void DropdownPanelAnchor::dismiss()
{
    if (m_panel) {
        m_panel->hide();
        // Later: the press or click that closes the list may still be on its
        // way through the list's own items.
        m_panel->deleteLater();
        m_panel = nullptr;
        Q_EMIT panelChanged();
    }
    m_monitor.reset();
    QObject::disconnect(m_deactivateObserver);
}

void DropdownPanelAnchor::onPress(QWindow *window, const QPointF &globalPosition)
{
    if (window == m_panel.data())
        return;
    m_closingPressOnControl = window == this->window() && controlRectOnScreen().contains(globalPosition);
    Q_EMIT dismissRequested();
}

} // namespace quillo::mainui::components
