// A line drawn as separate characters that keep their identity between
// updates: a character that survives a change glides to its new place, a
// vanished one shrinks and fades out, a new one grows and fades in, one turning
// confirmed changes colour. Motion follows a spring with response 0.25 s.
// (No per-character blur: an effect pass per character stalls the software
// renderer for hundreds of milliseconds when a line brings in many at once.)
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

ListView {
    id: line

    required property MorphGlyphModel glyphs

    orientation: ListView.Horizontal
    interactive: false
    spacing: 0
    model: glyphs
    implicitWidth: contentWidth
    implicitHeight: 16
    width: Math.max(1, contentWidth)
    height: 16
    // Keep every character alive; a line never holds more than 64.
    cacheBuffer: 2000
    boundsBehavior: Flickable.StopAtBounds

    SpringToken {
        id: morphSpring
        response: 0.25
        dampingFraction: 1.0
    }

    delegate: Item {
        id: glyph

        required property string label
        required property bool isConfirmed

        width: glyphText.implicitWidth
        height: 16

        Text {
            id: glyphText
            anchors.verticalCenter: parent.verticalCenter
            text: glyph.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: glyph.isConfirmed ? DesignTokens.colors.primaryText
                                     : DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.31)
            Behavior on color {
                ColorAnimation { duration: 200 }
            }
        }
    }

    // A new character grows in from 0.6; a vanished one shrinks away.
    add: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220 }
            NumberAnimation { property: "scale"; from: 0.6; to: 1; duration: 220; easing.type: Easing.OutCubic }
        }
    }
    remove: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; to: 0; duration: 200 }
            NumberAnimation { property: "scale"; to: 0.6; duration: 200 }
        }
    }
    displaced: Transition {
        SpringAnimation {
            property: "x"
            spring: morphSpring.spring
            damping: morphSpring.damping
            mass: morphSpring.mass
            epsilon: 0.05
        }
    }
    move: Transition {
        SpringAnimation {
            property: "x"
            spring: morphSpring.spring
            damping: morphSpring.damping
            mass: morphSpring.mass
            epsilon: 0.05
        }
    }
}
