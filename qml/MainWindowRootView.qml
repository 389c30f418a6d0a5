// The main window's content: the window's background and the dashboard view
// filling it, holding the window's dashboard view model and the view's state
// for as long as the window is open.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.View

Rectangle {
    id: root
    objectName: "mainWindowRoot"

    required property QtObject dashboard
    required property DashboardViewState viewState

    color: DT.colors.bg

    DashboardView {
        anchors.fill: parent
        viewState: root.viewState
    }
}
