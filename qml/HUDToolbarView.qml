// The toolbar row of the HUD (compose-mode trigger, teleprompter, copy last
// result, close). For now it holds the row's frame, its inputs and the four
// taps the island forwards, and shows the current mode's name; the controls
// themselves come with the toolbar's own change.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: toolbar

    required property DynamicIslandState islandState
    property real composeTriggerHeight: 34
    property bool isComposeHovered: false
    property bool isTeleprompterHovered: false
    property bool isCopyHovered: false
    property bool isCloseHovered: false

    signal composeSelectTapped()
    signal teleprompterTapped()
    signal copyLastResultTapped()
    signal closeTapped()

    implicitWidth: islandState.hasLastResult ? 244 : 206
    implicitHeight: 44

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 110
        text: toolbar.islandState.toolbarModeName
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 12
        font.weight: Font.Medium
        color: DesignTokens.withOpacity(toolbar.islandState.toolbarModeColor, 0.8)
    }
}
