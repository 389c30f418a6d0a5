// The main window's colours and motions, read by name (DT.colors.accent,
// DT.anim.hover): its pages, their controls and cards, the sidebar, the
// onboarding and the settings pages. Every token is fixed for the life of the
// process; the HUD has its own set (DesignTokens).
pragma Singleton
import QtQml
import QtQuick

QtObject {
    component ColorTokens: QtObject {
        // The window, the dashboard, the onboarding and the mode editor.
        readonly property color bg: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
        readonly property color sidebarBg: Qt.rgba(22 / 255, 22 / 255, 24 / 255, 1)
        // Selection and primary actions.
        readonly property color accent: Qt.rgba(0, 122 / 255, 1, 1)
        // Success and "on" states.
        readonly property color green: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)
        // Download progress.
        readonly property color cyan: Qt.rgba(34 / 255, 211 / 255, 238 / 255, 1)
        // Errors.
        readonly property color red: Qt.rgba(1, 107 / 255, 107 / 255, 1)
        // The onboarding's permission rows.
        readonly property color orange: Qt.rgba(1, 149 / 255, 0, 1)
        // Warnings.
        readonly property color amber: Qt.rgba(1, 159 / 255, 10 / 255, 1)
    }

    component AnimationTokens: QtObject {
        // Opening and closing of expandable content.
        readonly property SpringToken expand: SpringToken { response: 0.42; dampingFraction: 0.78 }
        readonly property SpringToken collapse: SpringToken { response: 0.38; dampingFraction: 1.0 }
        // Hover highlights and small state changes.
        readonly property CurveToken hover: CurveToken { duration: 150; curve: [0.42, 0, 0.58, 1, 1, 1] }
        // Pressed scaling, the toggle's knob, the progress bar.
        readonly property SpringToken press: SpringToken { response: 0.25; dampingFraction: 0.6 }
    }

    // White at `opacity`, the main window's other colour.
    function white(opacity: real): color {
        return Qt.rgba(1, 1, 1, opacity);
    }

    // A colour with its opacity multiplied by `opacity`.
    function withOpacity(base: color, opacity: real): color {
        return Qt.rgba(base.r, base.g, base.b, base.a * opacity);
    }

    readonly property ColorTokens colors: ColorTokens {}
    readonly property AnimationTokens anim: AnimationTokens {}
}
