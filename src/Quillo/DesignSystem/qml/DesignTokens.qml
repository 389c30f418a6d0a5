// The HUD's colours and motions, read by name (DesignTokens.colors.error,
// DesignTokens.animation.breathe). Every token is fixed for the life of the
// process.
pragma Singleton
import QtQml
import QtQuick

QtObject {
    // The platform's standard colours in their dark-appearance values (the HUD
    // is always dark); `colors` repeats them where a token is one of them.
    component PlatformColors: QtObject {
        readonly property color red: Qt.rgba(1.0, 0.271, 0.227, 1)
        readonly property color orange: Qt.rgba(1.0, 0.624, 0.039, 1)
        readonly property color green: Qt.rgba(0.188, 0.820, 0.345, 1)
        readonly property color blue: Qt.rgba(0.039, 0.518, 1.0, 1)
    }

    component ColorTokens: QtObject {
        readonly property color primaryText: Qt.rgba(1, 1, 1, 1)
        readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.7)
        readonly property color tertiaryText: Qt.rgba(1, 1, 1, 0.5)
        readonly property color error: Qt.rgba(1.0, 0.624, 0.039, 1)
        readonly property color critical: Qt.rgba(1.0, 0.271, 0.227, 1)
        readonly property color success: Qt.rgba(0.188, 0.820, 0.345, 1)
        readonly property color info: Qt.rgba(0.039, 0.518, 1.0, 1)
        readonly property color overlayLight: Qt.rgba(1, 1, 1, 0.1)
        readonly property color overlayMedium: Qt.rgba(1, 1, 1, 0.15)
    }

    component AnimationTokens: QtObject {
        readonly property SpringToken spring: SpringToken { response: 0.4; dampingFraction: 1.0 }
        readonly property CurveToken easeQuick: CurveToken { duration: 180; curve: [0.42, 0, 0.58, 1, 1, 1] }
        readonly property CurveToken breathe: CurveToken {
            duration: 1100
            curve: [0.42, 0, 0.58, 1, 1, 1]
            repeats: true
            reverses: true
        }
        readonly property CurveToken spin: CurveToken {
            duration: 1000
            curve: [0, 0, 1, 1, 1, 1]
            repeats: true
        }
    }

    // Cubic Bezier control points (x1, y1, x2, y2, end point) of the standard curves.
    readonly property var easeInOut: [0.42, 0, 0.58, 1, 1, 1]
    readonly property var easeOut: [0, 0, 0.58, 1, 1, 1]
    readonly property var linear: [0, 0, 1, 1, 1, 1]

    // A colour with its opacity multiplied by `opacity`.
    function withOpacity(base: color, opacity: real): color {
        return Qt.rgba(base.r, base.g, base.b, base.a * opacity);
    }

    readonly property PlatformColors platform: PlatformColors {}
    readonly property ColorTokens colors: ColorTokens {}
    readonly property AnimationTokens animation: AnimationTokens {}
}
