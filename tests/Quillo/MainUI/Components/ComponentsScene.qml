// Every shared element and control of the main window on one page, bound to
// the test's values and to a transcription settings model.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Rectangle {
    id: scene
    objectName: "scene"

    required property QtObject bindings
    required property QtObject settings
    property bool dropdownShown: true

    width: 460
    height: 330
    color: DT.colors.bg

    readonly property var languages: [
        { label: "Auto-detect", icon: "\uD83C\uDF10" },
        { label: "English", icon: "\uD83C\uDDFA\uD83C\uDDF8" },
        { label: "Chinese", icon: "\uD83C\uDDE8\uD83C\uDDF3" },
        { label: "Japanese", icon: "\uD83C\uDDEF\uD83C\uDDF5" },
        { label: "Korean", icon: "\uD83C\uDDF0\uD83C\uDDF7" },
        { label: "Spanish", icon: "\uD83C\uDDEA\uD83C\uDDF8" },
        { label: "French", icon: "\uD83C\uDDEB\uD83C\uDDF7" },
        { label: "German", icon: "\uD83C\uDDE9\uD83C\uDDEA" }
    ]

    Column {
        x: 20
        y: 16
        width: scene.width - 40
        spacing: 12

        PageHeader {
            objectName: "headerWithBadge"
            width: parent.width
            title: "Transcribe"
            subtitle: "Choose the engine and the language"
            ActiveBadge {}
        }
        PageHeader {
            objectName: "headerPlain"
            width: parent.width
            title: "Home"
            subtitle: "Recent dictations"
        }
        SectionLabel {
            text: "CONTROLS"
        }
        Row {
            spacing: 14
            DashboardToggle { objectName: "toggleOn"; target: scene.bindings; targetProperty: "first" }
            DashboardToggle { objectName: "toggleOff"; target: scene.bindings; targetProperty: "second" }
            DashboardToggle { objectName: "toggleDisabledOn"; target: scene.bindings; targetProperty: "third"; isEnabled: false }
            DashboardToggle { objectName: "toggleDisabledOff"; target: scene.bindings; targetProperty: "fourth"; isEnabled: false }
            GhostTextButton { objectName: "ghostPlain"; text: "Clear history"; onClicked: scene.bindings.clicks += 1 }
            GhostTextButton { objectName: "ghostTinted"; text: "Retry"; tint: DT.colors.red }
        }
        DashboardSlider {
            objectName: "slider"
            width: 200
            target: scene.bindings
            targetProperty: "threshold"
            lower: -80
            upper: -10
        }
        DashboardSlider {
            objectName: "emptyRangeSlider"
            width: 200
            target: scene.bindings
            targetProperty: "threshold"
            lower: -10
            upper: -80
        }
        ScalePressStyle {
            objectName: "scaleButton"
            amount: 0.96
            width: 96
            height: 28
            Rectangle {
                width: 96
                height: 28
                radius: 7
                color: DT.colors.accent
                Text {
                    anchors.centerIn: parent
                    text: "Download"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: "white"
                }
            }
        }
        SectionLabel {
            text: "LANGUAGE"
        }
    }

    // Near the window's bottom edge, so that its list reaches past it.
    Loader {
        x: 20
        y: scene.height - 44
        width: 170
        active: scene.dropdownShown
        sourceComponent: DashboardDropdown {
            options: scene.languages
            target: scene.settings
            targetProperty: "selectedLanguage"
        }
    }

    // No options, and a text that is no option's label.
    DashboardDropdown {
        objectName: "emptyDropdown"
        x: 210
        y: scene.height - 44
        width: 120
        options: []
        target: scene.bindings
        targetProperty: "label"
    }
}
