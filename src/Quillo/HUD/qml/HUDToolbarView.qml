// The toolbar row of the HUD: the compose-mode trigger (the current mode's
// icon or dot, its name and a chevron), the teleprompter button, the
// copy-last-result button while there is a last result, and the close button,
// 4 points apart inside 4 points of padding: 206 points wide, 244 with the copy
// button. Each control brightens while the pointer is over it (0.18 s
// ease-in-out) and emits its tap; nothing else leaves the view.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: toolbar

    required property DynamicIslandState islandState
    property real composeTriggerHeight: 34
    readonly property bool isComposeHovered: composeHover.containsMouse
    readonly property bool isTeleprompterHovered: teleprompterButton.hovered
    readonly property bool isCopyHovered: copyButton.hovered
    readonly property bool isCloseHovered: closeButton.hovered

    signal composeSelectTapped()
    signal teleprompterTapped()
    signal copyLastResultTapped()
    signal closeTapped()

    readonly property color modeColor: islandState.toolbarModeColor
    // 0 at rest, 1 while the trigger is hovered, eased in between.
    property real composeHover: isComposeHovered ? 1 : 0
    Behavior on composeHover {
        NumberAnimation {
            duration: DesignTokens.animation.easeQuick.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.easeQuick.curve
        }
    }
    function composeOpacity(hovered: real, rest: real): real {
        return rest + (hovered - rest) * toolbar.composeHover;
    }

    implicitWidth: islandState.hasLastResult ? 244 : 206
    implicitHeight: 44

    Item {
        id: composeSelectButton
        objectName: "composeSelectButton"
        x: 4
        width: 126
        height: toolbar.composeTriggerHeight
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            objectName: "composeSelectBackground"
            anchors.fill: parent
            radius: height / 2
            antialiasing: true
            color: DesignTokens.withOpacity(toolbar.modeColor, toolbar.composeOpacity(0.16, 0.1))
        }

        // The mode's symbol, or a dot for a mode without one.
        Item {
            id: modeMark
            x: 10
            width: symbol.visible ? symbol.width : 10
            height: parent.height

            SymbolIcon {
                id: symbol
                objectName: "toolbarModeIcon"
                visible: (toolbar.islandState.toolbarModeIconSystemName ?? "") !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: toolbar.islandState.toolbarModeIconSystemName ?? ""
                pointSize: 14
                color: DesignTokens.withOpacity(toolbar.modeColor, toolbar.composeOpacity(0.82, 0.67))
            }

            Rectangle {
                objectName: "toolbarModeDot"
                visible: !symbol.visible
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                radius: 5
                antialiasing: true
                color: toolbar.modeColor
            }
        }

        Text {
            objectName: "toolbarModeName"
            anchors.left: modeMark.right
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            // Keeps its width before the space up to the chevron gives way.
            width: Math.min(implicitWidth, chevron.x - 8 - x)
            text: toolbar.islandState.toolbarModeName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DesignTokens.withOpacity(toolbar.modeColor, toolbar.composeOpacity(0.92, 0.8))
        }

        SymbolIcon {
            id: chevron
            objectName: "toolbarChevron"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            pointSize: 10
            color: DesignTokens.withOpacity(toolbar.modeColor, toolbar.composeOpacity(0.45, 0.25))
        }

        MouseArea {
            id: composeHover
            anchors.fill: parent
            hoverEnabled: true
            onClicked: toolbar.composeSelectTapped()
        }
    }

    ToolbarCircleButton {
        id: teleprompterButton
        objectName: "teleprompterButton"
        x: composeSelectButton.x + composeSelectButton.width + 4
        anchors.verticalCenter: parent.verticalCenter
        size: 34
        symbol: "text.viewfinder"
        symbolSize: 16
        symbolOpacity: [0.75, 0.5]
        fillOpacity: [0.08, 0]
        onTapped: toolbar.teleprompterTapped()
    }

    ToolbarCircleButton {
        id: copyButton
        objectName: "copyLastResultButton"
        visible: toolbar.islandState.hasLastResult
        x: teleprompterButton.x + teleprompterButton.width + 4
        anchors.verticalCenter: parent.verticalCenter
        size: 34
        symbol: "doc.on.doc"
        symbolSize: 14
        symbolOpacity: [0.75, 0.5]
        fillOpacity: [0.08, 0]
        onTapped: toolbar.copyLastResultTapped()
    }

    ToolbarCircleButton {
        id: closeButton
        objectName: "closeButton"
        x: (copyButton.visible ? copyButton.x + copyButton.width : teleprompterButton.x + teleprompterButton.width) + 4
        anchors.verticalCenter: parent.verticalCenter
        size: 30
        symbol: "xmark"
        symbolSize: 10
        bold: true
        symbolOpacity: [0.58, 0.35]
        fillOpacity: [0.14, 0.08]
        onTapped: toolbar.closeTapped()
    }
}
