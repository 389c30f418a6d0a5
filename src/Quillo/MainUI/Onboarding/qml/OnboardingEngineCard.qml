// One engine of the engine setup step: a radio mark, the title, the
// "Recommended" badge on the recommended card while it is selected, and the
// description (or, on a dimmed card, its note). A click on a card that is not
// dimmed selects it; a selection change moves with the hover motion.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem

Rectangle {
    id: card

    required property string engine
    required property string title
    required property string description
    required property bool dimmed
    required property string note
    required property bool recommended
    required property bool selected
    signal picked()

    readonly property bool isAnimating: fade.running

    implicitHeight: content.implicitHeight + 32
    radius: 12
    color: DT.white(dimmed ? 0.016 : 0.03)

    // 1 when selected, 0 when not: every selection-dependent look follows it.
    property real selection: selected ? 1 : 0
    Behavior on selection {
        NumberAnimation {
            id: fade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Item {
                objectName: "engineCardRadio"
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Rectangle {
                    anchors.fill: parent
                    radius: 9
                    color: "transparent"
                    border.width: card.selected ? 2 : 1.5
                    border.color: Qt.tint(DT.white(card.dimmed ? 0.12 : 0.25),
                                          DT.withOpacity(DT.colors.accent, card.selection))
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: DT.colors.accent
                    opacity: card.selection
                }
            }

            Text {
                objectName: "engineCardTitle"
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: card.selected ? Font.DemiBold : Font.Medium
                color: DT.white(card.dimmed ? 0.25 : 0.56 + 0.44 * card.selection)
            }

            Rectangle {
                objectName: "engineCardBadge"
                visible: card.recommended && card.selected
                opacity: card.selection
                implicitWidth: badgeLabel.implicitWidth + 12
                implicitHeight: badgeLabel.implicitHeight + 4
                radius: 4
                color: DT.withOpacity(DT.colors.accent, 0.12)
                Text {
                    id: badgeLabel
                    anchors.centerIn: parent
                    text: "Recommended"
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: DT.colors.accent
                }
            }

            Item { Layout.fillWidth: true }
        }

        Text {
            objectName: "engineCardDescription"
            visible: card.selected || !card.dimmed
            Layout.fillWidth: true
            Layout.leftMargin: 30
            text: card.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: DT.white(card.dimmed ? 0.15 : 0.25)
        }

        Text {
            objectName: "engineCardNote"
            visible: card.note.length > 0 && card.dimmed
            Layout.fillWidth: true
            Layout.leftMargin: 30
            text: card.note
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: DT.white(0.19)
        }
    }

    // The border over the card, inside its edge.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: card.selected ? 1.5 : 1
        border.color: Qt.tint(DT.white(card.dimmed ? 0.03 : 0.06), DT.withOpacity(DT.colors.accent, card.selection))
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: card.dimmed ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!card.dimmed) card.picked()
    }
}
