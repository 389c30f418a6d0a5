// One size of the on-device model: its symbol, title, description or download
// progress, and the one action its state offers (Download, Cancel, a spinner
// while the active model switches, the "Active" pill, a checkmark). A click on
// an installed card that is not active, while no switch runs, asks to make it
// active. A failed download gets a red card with its message and Retry.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Item {
    id: card

    // "turbo", "fast", "balanced" or "quality".
    property string variant: "turbo"
    // "downloading", "failed", "installed" or "available"; with the progress
    // of a download and the message of a failure.
    property string downloadState: "available"
    property real progress: 0
    property string message: ""
    property bool isActive: false
    property bool isSwitching: false

    // A click on a selectable card, and the three buttons.
    signal select()
    signal download()
    signal cancel()
    signal retry()

    // Whether the pointer is over the card, followed only while it is selectable.
    property bool isHovered: false

    readonly property var info: ModelCardRules.variantInfo(variant)
    readonly property bool isFailed: downloadState === "failed"
    readonly property bool selectable: ModelCardRules.isSelectable(downloadState, isActive, isSwitching)
    readonly property var look: ModelCardRules.look(downloadState, isActive, isSwitching, isHovered)
    readonly property bool isAnimating: fillFade.running || borderFade.running

    implicitHeight: isFailed ? failedCard.implicitHeight : standardCard.implicitHeight

    // --- the standard card ----------------------------------------------------

    Rectangle {
        id: standardCard
        objectName: "modelCardStandard"
        visible: !card.isFailed
        anchors.fill: parent
        implicitHeight: standardRow.implicitHeight + 16
        radius: 8
        antialiasing: true
        color: DT.white(card.look.fillOpacity)
        border.width: card.look.borderWidth
        border.color: CardTints.resolve(card.look.border)
        Behavior on color {
            ColorAnimation {
                id: fillFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
        Behavior on border.color {
            ColorAnimation {
                id: borderFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }

        // The whole card is the hit area; the buttons above it take their own clicks.
        MouseArea {
            objectName: "modelCardHitArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: card.selectable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onEntered: {
                if (card.selectable)
                    card.isHovered = true;
            }
            onExited: {
                if (card.selectable)
                    card.isHovered = false;
            }
            onClicked: {
                if (card.selectable)
                    card.select();
            }
        }

        RowLayout {
            id: standardRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 8

            Item {
                Layout.preferredWidth: 20
                Layout.preferredHeight: icon.implicitHeight
                SymbolIcon {
                    id: icon
                    objectName: "modelCardIcon"
                    anchors.centerIn: parent
                    name: card.info.symbol
                    pointSize: 14
                    color: DT.white(card.look.iconOpacity)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Row {
                    spacing: 4
                    Text {
                        objectName: "modelCardTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.info.title
                        font.pixelSize: 13
                        font.weight: card.look.titleSemibold ? Font.DemiBold : Font.Medium
                        color: DT.white(card.look.titleOpacity)
                    }
                    Rectangle {
                        objectName: "modelCardRecommended"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: ModelCardRules.showsRecommendedBadge(card.variant, card.downloadState)
                        implicitWidth: recommended.implicitWidth + 12
                        implicitHeight: recommended.implicitHeight + 2
                        radius: 4
                        antialiasing: true
                        color: DT.withOpacity(DT.colors.accent, 0.12)
                        Text {
                            id: recommended
                            anchors.centerIn: parent
                            text: "Recommended"
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: DT.colors.accent
                        }
                    }
                }

                ModelProgressBar {
                    Layout.fillWidth: true
                    visible: card.downloadState === "downloading"
                    progress: card.progress
                    totalMB: card.info.totalMB
                }

                Text {
                    objectName: "modelCardDescription"
                    Layout.fillWidth: true
                    visible: card.downloadState !== "downloading"
                    text: card.info.description
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: DT.white(card.look.descriptionOpacity)
                }
            }

            ScalePressStyle {
                objectName: "modelCardCancel"
                visible: card.look.trailing === "cancel"
                amount: 0.96
                onClicked: card.cancel()
                Text {
                    text: "Cancel"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: DT.colors.red
                }
            }

            ScalePressStyle {
                objectName: "modelCardDownload"
                visible: card.look.trailing === "download"
                amount: 0.96
                onClicked: card.download()
                Text {
                    text: "Download"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: DT.colors.accent
                }
            }

            // A small indeterminate spinner while the active model switches.
            Canvas {
                id: spinner
                objectName: "modelCardSpinner"
                visible: card.look.trailing === "spinner"
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.lineWidth = 1.8;
                    ctx.lineCap = "round";
                    ctx.strokeStyle = DT.white(0.6);
                    ctx.beginPath();
                    ctx.arc(width / 2, height / 2, width / 2 - 1.5, 0, Math.PI * 1.5);
                    ctx.stroke();
                }
                RotationAnimator on rotation {
                    running: spinner.visible
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                }
            }

            ActiveBadge {
                objectName: "modelCardActive"
                visible: card.look.trailing === "activePill"
            }

            SymbolIcon {
                objectName: "modelCardCheckmark"
                visible: card.look.trailing === "checkmark"
                name: "checkmark.circle.fill"
                pointSize: 16
                color: DT.white(card.look.checkmarkOpacity)
            }
        }
    }

    // --- the failed card ------------------------------------------------------

    Rectangle {
        id: failedCard
        objectName: "modelCardFailed"
        visible: card.isFailed
        anchors.fill: parent
        implicitHeight: failedColumn.implicitHeight + 16
        radius: 8
        antialiasing: true
        color: DT.withOpacity(DT.colors.red, 0.08)
        border.width: 1
        border.color: DT.withOpacity(DT.colors.red, 0.25)

        ColumnLayout {
            id: failedColumn
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Item {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    SymbolIcon {
                        anchors.fill: parent
                        name: card.info.symbol
                        pointSize: 12
                        color: DT.withOpacity(DT.colors.red, 0.5)
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Text {
                        objectName: "modelCardFailedTitle"
                        text: card.info.title
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: DT.white(0.8)
                    }
                    Text {
                        objectName: "modelCardDetails"
                        text: card.info.detailsText
                        font.pixelSize: 11
                        color: DT.white(0.4)
                    }
                }

                ScalePressStyle {
                    objectName: "modelCardRetry"
                    amount: 0.96
                    onClicked: card.retry()
                    Rectangle {
                        implicitWidth: retryRow.implicitWidth + 20
                        implicitHeight: retryRow.implicitHeight + 8
                        radius: 6
                        antialiasing: true
                        color: "transparent"
                        border.width: 1
                        border.color: DT.withOpacity(DT.colors.red, 0.6)
                        Row {
                            id: retryRow
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "arrow.clockwise"
                                pointSize: 10
                                bold: true
                                color: DT.colors.red
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Retry"
                                font.pixelSize: 10
                                font.weight: Font.Medium
                                color: DT.colors.red
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 22
                spacing: 6
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle"
                    pointSize: 11
                    bold: true
                    color: DT.withOpacity(DT.colors.red, 0.8)
                }
                Text {
                    objectName: "modelCardFailedMessage"
                    Layout.fillWidth: true
                    text: ModelCardRules.failedMessageText(card.message)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: DT.withOpacity(DT.colors.red, 0.8)
                }
            }
        }
    }
}
