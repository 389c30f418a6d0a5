// The update pill's own colours.
pragma Singleton
import QtQml
import QtQuick

QtObject {
    readonly property color green: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)
    readonly property color orange: Qt.rgba(1, 149 / 255, 0, 1)
    readonly property color textPrimary: Qt.rgba(1, 1, 1, 0.8)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.5)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.376)
    readonly property color closeBg: Qt.rgba(1, 1, 1, 0.1)
    readonly property color trackBg: Qt.rgba(1, 1, 1, 0.1)
}
