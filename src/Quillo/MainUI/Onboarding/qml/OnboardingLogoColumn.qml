// The right-hand panel of the permissions and engine setup steps: a quiet
// rounded panel with the product mark (a white rounded square with a
// microphone) in its centre. 320 wide, as high as its step.
import QtQuick
import Quillo.DesignSystem

Item {
    id: column
    objectName: "onboardingLogoColumn"
    implicitWidth: 320

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: DT.white(0.024)
    }

    Rectangle {
        objectName: "onboardingProductMark"
        anchors.centerIn: parent
        width: 80
        height: 80
        radius: 20
        color: "white"

        SymbolIcon {
            anchors.centerIn: parent
            name: "mic.fill"
            pointSize: 32
            width: 36
            height: 36
            color: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
        }
    }
}
