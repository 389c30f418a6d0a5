// A timed animation curve: `curve` holds the control points of a cubic Bezier
// for Easing.BezierSpline; a repeating curve runs forever, a reversing one
// plays backwards on every second run.
import QtQml
import QtQuick

QtObject {
    required property int duration
    required property var curve
    property bool repeats: false
    property bool reverses: false
}
