#pragma once
// The invisible item behind a drop-down control that owns its list: a
// frameless window of its own that never takes the keyboard focus, placed 4
// points below the control, at least as wide, and free to reach past the
// window's edges (it is not kept on screen). While the list is shown, a
// left or right press anywhere in the application outside the list, the
// application going inactive, and the control going away (destroyed, hidden or
// taken out of its window) ask for it to close; presses still reach their
// target. Closing is always the control's own: it clears `isPresented`, and
// the list goes when the flag does.
//
// Main thread only.
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickView;

namespace quillo::mainui::components {

class DropdownPanelAnchor : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

    // The control's open flag; the list shows while it holds.
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    // The choices, each a map of label and icon; copied when the list opens.
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY optionsChanged)
    // The label of the current choice.
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    // The list's window while it is shown, else null (for tests and the list's own view).
    Q_PROPERTY(QQuickWindow *panel READ panel NOTIFY panelChanged)

public:
    explicit DropdownPanelAnchor(QQuickItem *parent = nullptr);
    ~DropdownPanelAnchor() override;

    bool isPresented() const { return m_isPresented; }
    void setIsPresented(bool presented);
    const QVariantList &options() const { return m_options; }
    void setOptions(const QVariantList &options);
    const QString &selected() const { return m_selected; }
    void setSelected(const QString &selected);
    QQuickWindow *panel() const;

    // A row of the list was clicked: reports `picked`, then asks to close.
    Q_INVOKABLE void pick(const QString &label);
    // True once after the press that closed the list landed on the control
    // itself, so that the click it completes does not open the list again.
    Q_INVOKABLE bool takeClosingPress();

Q_SIGNALS:
    void isPresentedChanged();
    void optionsChanged();
    void selectedChanged();
    void panelChanged();
    void picked(const QString &label);
    void dismissRequested();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    class PressMonitor;

    void update();
    void show();
    void placePanel();
    void dismiss();
    void onPress(QWindow *window, const QPointF &globalPosition);
    QRectF controlRectOnScreen() const;

    bool m_isPresented = false;
    QVariantList m_options;
    QString m_selected;
    QPointer<QQuickView> m_panel;
    std::unique_ptr<PressMonitor> m_monitor;
    QMetaObject::Connection m_deactivateObserver;
    bool m_closingPressOnControl = false;
};

} // namespace quillo::mainui::components
