// The main window's content: the window's background, holding the window's
// dashboard view model for as long as the window is open.
import QtQml
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: root
    objectName: "mainWindowRoot"

    required property QtObject dashboard

    color: DT.colors.bg
}
