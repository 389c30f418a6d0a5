// One transcript line: confirmed characters in white, provisional ones at
// 0.31 opacity. Lines of up to 64 characters morph character by character;
// longer ones are plain two-tone text.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: view

    property string line
    property int confirmedCount: 0

    readonly property bool morphs: glyphs.count <= 64

    implicitWidth: morphs ? morphing.implicitWidth : plain.implicitWidth
    implicitHeight: 16
    width: implicitWidth
    height: implicitHeight

    MorphGlyphModel {
        id: glyphs
        text: view.line
        confirmedCount: Math.max(0, view.confirmedCount)
    }

    MorphingLineText {
        id: morphing
        anchors.verticalCenter: parent.verticalCenter
        visible: view.morphs
        glyphs: glyphs
    }

    Row {
        id: plain
        anchors.verticalCenter: parent.verticalCenter
        visible: !view.morphs

        Text {
            text: view.morphs ? "" : glyphs.confirmedText
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: DesignTokens.colors.primaryText
        }

        Text {
            text: view.morphs ? "" : glyphs.provisionalText
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.31)
        }
    }
}
