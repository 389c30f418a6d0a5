import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

// A selectable card for one transcription engine: radio mark, name, badges,
// and, while expanded, the description and the content the page gives it.
// The card decides nothing: a tap anywhere on it (dimmed or not) emits
// selected() once, and its owner chooses what follows.
Item {
    id: root
    objectName: "engineCard"

    // "mlx", "dashscope" or "volcengine".
    property string engine: "mlx"
    // Empty for the engine's own name and description.
    property string title: ""
    property string descriptionOverride: ""
    property bool isSelected: false
    property bool isExpanded: false
    property bool isUnavailable: false
    // Empty for no status badge; the tone is "neutral", "warning", "danger" or "success".
    property string statusLabel: ""
    property string statusTone: "neutral"
    property bool isSwitchLocked: false
    // The content shown below the description while expanded.
    default property alias expandedContent: extra.data

    // A tap anywhere on the card.
    signal selected()

    readonly property var look: EngineCardRules.look(isSelected, isUnavailable, isSwitchLocked, statusLabel)
    readonly property string shownTitle: title !== "" ? title : EngineCardRules.defaultName(engine)
    readonly property string shownDescription: descriptionOverride !== "" ? descriptionOverride
                                                                          : EngineCardRules.defaultDescription(engine)
    // How far the expanded section is shown: 0 collapsed, 1 expanded. It opens
    // on the expand spring and closes on the collapse spring.
    property real reveal: 0
    readonly property bool isAnimating: revealSpring.running

    implicitHeight: header.implicitHeight + section.height + 20
    opacity: look.cardOpacity

    Component.onCompleted: {
        revealBehavior.enabled = false;
        reveal = isExpanded ? 1 : 0;
        revealBehavior.enabled = true;
    }
    onIsExpandedChanged: {
        const spring = isExpanded ? DT.anim.expand : DT.anim.collapse;
        revealSpring.spring = spring.spring;
        revealSpring.damping = spring.damping;
        revealSpring.mass = spring.mass;
        reveal = isExpanded ? 1 : 0;
    }
    Behavior on reveal {
        id: revealBehavior
        SpringAnimation {
            id: revealSpring
            epsilon: 0.002
        }
    }

    Rectangle {
        objectName: "engineCardBackground"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: DT.white(0.08)
        border.color: CardTints.resolve(root.look.border)
        border.width: root.look.borderWidth
    }

    // The whole card takes the tap, gaps included; the expanded content's own
    // controls above it take theirs.
    MouseArea {
        objectName: "engineCardTapArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.selected()
    }

    Row {
        id: header
        objectName: "engineCardHeader"
        x: 10
        y: 10
        width: root.width - 20
        spacing: 8

        Item {
            objectName: "engineCardRadio"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16

            Rectangle {
                objectName: "engineCardRadioRing"
                anchors.fill: parent
                radius: 8
                antialiasing: true
                color: "transparent"
                border.width: 1.5
                border.color: CardTints.resolve(root.look.radioRing)
            }
            Rectangle {
                objectName: "engineCardRadioDot"
                anchors.centerIn: parent
                visible: root.look.showsRadioDot
                width: 8
                height: 8
                radius: 4
                antialiasing: true
                color: DT.colors.accent
            }
        }

        Text {
            objectName: "engineCardTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.shownTitle
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: root.look.nameSemibold ? Font.DemiBold : Font.Medium
            color: DT.white(root.look.nameOpacity)
        }

        ActiveBadge {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.look.showsActiveBadge
        }

        EngineStatusBadge {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.look.badge === "status"
            text: root.statusLabel
            tone: root.statusTone
        }

        UnavailableBadge {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.look.badge === "unavailable"
        }
    }

    // The expanded section fades in while it moves down from the header's
    // edge, and back out the same way.
    Item {
        id: section
        objectName: "engineCardExpandedSection"
        x: 10
        y: header.y + header.height
        width: root.width - 20
        height: sectionColumn.implicitHeight * Math.max(0, root.reveal)
        visible: root.reveal > 0.001
        clip: true

        Column {
            id: sectionColumn
            y: -(1 - Math.min(1, root.reveal)) * implicitHeight
            width: parent.width
            topPadding: 8
            spacing: 12
            opacity: Math.min(1, Math.max(0, root.reveal))

            Text {
                objectName: "engineCardDescription"
                x: 28
                width: sectionColumn.width - 28
                text: root.shownDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: DT.white(root.look.descriptionOpacity)
            }

            Column {
                id: extra
                objectName: "engineCardExpandedContent"
                x: 28
                width: sectionColumn.width - 28
            }
        }
    }
}
