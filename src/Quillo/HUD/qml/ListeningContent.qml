// The recording pill: the pulsing dot beside seven level bars that follow the
// microphone spectrum.
import QtQml
import QtQuick

Item {
    id: listening

    property bool isActive: true
    property var audioSpectrum: []
    property color indicatorColor: "red"

    implicitWidth: 120
    implicitHeight: 44
    Accessible.role: Accessible.StaticText
    Accessible.name: isActive ? "Recording" : "Ready"

    Row {
        anchors.centerIn: parent
        spacing: 8

        PulsingDot {
            objectName: "recordingDot"
            anchors.verticalCenter: parent.verticalCenter
            isActive: listening.isActive
            color: listening.indicatorColor
        }

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: bars.width
            height: 22

            WaveformBars {
                id: bars
                anchors.centerIn: parent
                spectrum: listening.audioSpectrum
                barWidth: 3
                barGap: 3
                minBarHeight: 4
                maxHeight: 20
            }
        }
    }
}
