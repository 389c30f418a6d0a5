// A named symbol (see Symbols.js) drawn in one colour at the size of a
// font: `pointSize` is the text size it stands beside, `bold` thickens its
// strokes. Hidden from accessibility.
import QtQml
import QtQuick
import "Symbols.js" as Symbols

Canvas {
    id: icon

    property string name
    property color color: "white"
    property real pointSize: 12
    property bool bold: false

    // Drawn opaque; the colour's own opacity applies to the whole symbol, so
    // overlapping parts do not darken.
    opacity: color.a
    implicitWidth: Math.round(pointSize * 1.2)
    implicitHeight: implicitWidth
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onBoldChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const scale = Math.min(width, height) / 24;
        ctx.scale(scale, scale);
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        const ink = Qt.rgba(icon.color.r, icon.color.g, icon.color.b, 1);
        const parts = Symbols.parts(icon.name);
        for (let i = 0; i < parts.length; ++i) {
            const part = parts[i];
            ctx.globalCompositeOperation = part.erase ? "destination-out" : "source-over";
            ctx.fillStyle = part.erase ? "black" : ink;
            ctx.strokeStyle = part.erase ? "black" : ink;
            ctx.beginPath();
            ctx.path = part.d;
            if (part.fill)
                ctx.fill();
            if (part.stroke) {
                ctx.lineWidth = part.stroke * (icon.bold ? 1.3 : 1);
                ctx.stroke();
            }
        }
    }
}
