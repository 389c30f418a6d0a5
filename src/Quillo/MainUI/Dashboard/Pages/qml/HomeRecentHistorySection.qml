// The home page's recent dictations: the header with "Clear All" (only with
// entries), what went wrong with the last clear, and either the rows,
// newest first, in a scrolling list without scroll bars, or the empty state.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components

ColumnLayout {
    id: section
    objectName: "homeRecentHistory"

    // Maps with "id", "text" and "meta", in list order.
    required property var rows
    property string failureMessage: ""
    readonly property bool isEmpty: rows.length === 0

    signal clearAll()
    signal copy(string text)

    spacing: 12

    RowLayout {
        Layout.fillWidth: true

        Text {
            objectName: "homeRecentHistoryTitle"
            Layout.alignment: Qt.AlignVCenter
            text: "Recent History"
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "white"
        }
        Item {
            Layout.fillWidth: true
        }
        GhostTextButton {
            objectName: "homeClearAll"
            Layout.alignment: Qt.AlignVCenter
            visible: !section.isEmpty
            text: "Clear All"
            onClicked: section.clearAll()
        }
    }

    Text {
        objectName: "homeClearFailure"
        Layout.fillWidth: true
        visible: section.failureMessage.length > 0
        text: section.failureMessage
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: DT.colors.red
    }

    Flickable {
        objectName: "homeHistoryList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !section.isEmpty
        clip: true
        contentWidth: width
        contentHeight: list.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: list
            width: parent.width
            spacing: 2

            // By count, so a row stays in place (with its hover) while only
            // its texts change, as at each minute's tick.
            Repeater {
                model: section.rows.length

                HomeHistoryRow {
                    required property int index
                    readonly property var entry: section.rows[index] ?? ({})
                    width: list.width
                    text: entry.text ?? ""
                    meta: entry.meta ?? ""
                    onCopy: section.copy(entry.text ?? "")
                }
            }
        }
    }

    Item {
        objectName: "homeHistoryEmpty"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: section.isEmpty

        Column {
            anchors.centerIn: parent
            spacing: 8

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "clock.arrow.circlepath"
                pointSize: 28
                color: Qt.rgba(1, 1, 1, 0.15)
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "No history yet"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.4)
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Your transcriptions will appear here"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.25)
            }
        }
    }
}
