// The processing ring: a faint full track and a bright arc from the top. With
// a known progress (1 % or more) the arc grows clockwise with it; below that a
// quarter arc spins, one turn a second, while active.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: content

    property bool isActive: true
    property real progress: 0
    property real strokeWidth: 2.5
    property real circleSize: 22

    readonly property real clampedProgress: Math.min(1, Math.max(0, progress))
    readonly property bool isIndeterminate: clampedProgress < 0.01
    // The accessibility value.
    readonly property string progressText: progress > 0 ? Math.floor(Math.min(progress, 1) * 100) + " percent"
                                                        : "In progress"

    objectName: "processingRingContent"
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Processing"
    Accessible.description: progressText

    Item {
        id: ring
        objectName: "processingRing"
        anchors.centerIn: parent
        width: content.circleSize + content.strokeWidth
        height: width

        Canvas {
            id: track
            anchors.fill: parent
            anchors.margins: -content.strokeWidth
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                const r = ring.width / 2;
                ctx.lineWidth = content.strokeWidth;
                ctx.strokeStyle = DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.2);
                ctx.beginPath();
                ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI);
                ctx.stroke();
            }
        }

        // The arc, drawn from the top (-90 degrees) clockwise.
        Canvas {
            id: arc
            objectName: "processingArc"
            anchors.fill: parent
            anchors.margins: -content.strokeWidth
            readonly property real fraction: content.isIndeterminate ? 0.25 : content.clampedProgress
            onFractionChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                if (fraction <= 0)
                    return;
                const r = ring.width / 2;
                ctx.lineWidth = content.strokeWidth;
                ctx.lineCap = "round";
                ctx.strokeStyle = DesignTokens.colors.primaryText;
                ctx.beginPath();
                ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction);
                ctx.stroke();
            }

            // One turn a second; back at the top whenever the spinner stops, so
            // it starts from there each time it appears.
            RotationAnimation on rotation {
                id: spin
                from: 0
                to: 360
                duration: DesignTokens.animation.spin.duration
                loops: Animation.Infinite
                running: content.isIndeterminate && content.isActive
                onRunningChanged: {
                    if (!running)
                        arc.rotation = 0;
                }
            }
        }
    }
}
