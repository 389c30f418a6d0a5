// The update pill: a black capsule, 36 points high and as wide as its
// content, with one form per visible update phase: the offer with an install
// button, the download with its bar and percentage, the unpacking with a
// spinner, the finished update with an install-and-relaunch button, and the
// failure, which a click retries. On a change of phase the capsule springs to
// the new form's width while the old form fades out and the new one in; in the
// hidden phases the pill fades away.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.Update

Item {
    id: view

    required property UpdatePillModel pill

    readonly property string form: view.pill.form
    readonly property real progress: view.pill.downloadProgress
    readonly property PillForm currentForm: {
        switch (view.form) {
        case "available": return offer;
        case "downloading": return download;
        case "extracting": return unpacking;
        case "readyToInstall": return ready;
        case "error": return failure;
        }
        return null;
    }
    // The last form shown: the capsule keeps its width while the pill fades away.
    property PillForm lastForm: null
    onCurrentFormChanged: {
        if (view.currentForm)
            view.lastForm = view.currentForm;
    }
    Component.onCompleted: view.lastForm = view.currentForm

    readonly property bool isAnimating: widthSpring.running || capsuleFade.running

    implicitWidth: capsule.width
    implicitHeight: 36

    SpringToken {
        id: springToken
        response: 0.4
        dampingFraction: 0.82
    }

    PillCapsule {
        id: capsule
        objectName: "pillCapsule"
        anchors.centerIn: parent
        width: view.lastForm ? view.lastForm.fullWidth : 0
        height: 36
        opacity: view.currentForm ? 1 : 0
        visible: opacity > 0

        Behavior on width {
            enabled: capsule.opacity > 0
            SpringAnimation {
                id: widthSpring
                spring: springToken.spring
                damping: springToken.damping
                mass: springToken.mass
                epsilon: 0.25
            }
        }
        Behavior on opacity {
            NumberAnimation {
                id: capsuleFade
                duration: 220
            }
        }
    }

    PillForm {
        id: offer
        objectName: "pillOffer"
        anchors.centerIn: parent
        shown: view.form === "available"
        spacing: 10
        leadingPad: 12
        trailingPad: 6

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.up.circle.fill"
            pointSize: 14
            color: PillTokens.green
        }
        Text {
            objectName: "pillOfferTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Quillo " + view.pill.version + " available"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: PillTokens.textPrimary
        }
        PillInstallButton {
            objectName: "pillUpdateButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Update"
            onClicked: view.pill.install()
        }
        PillCloseButton {
            objectName: "pillOfferClose"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: view.pill.dismiss()
        }
    }

    PillForm {
        id: download
        objectName: "pillDownload"
        anchors.centerIn: parent
        shown: view.form === "downloading"
        spacing: 8
        leadingPad: 14
        trailingPad: 14

        SymbolIcon {
            objectName: "pillDownloadIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.trianglehead.2.clockwise"
            pointSize: 14
            color: PillTokens.textSecondary
            rotation: view.progress * 360
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            PillProgressBar {
                objectName: "pillProgressBar"
                anchors.verticalCenter: parent.verticalCenter
                progress: view.progress
            }
            Text {
                objectName: "pillPercent"
                anchors.verticalCenter: parent.verticalCenter
                text: Math.trunc(view.progress * 100) + "%"
                font.pixelSize: 11
                color: PillTokens.textSecondary
            }
        }
    }

    PillForm {
        id: unpacking
        objectName: "pillUnpacking"
        anchors.centerIn: parent
        shown: view.form === "extracting"
        spacing: 8
        leadingPad: 14
        trailingPad: 14

        // A small spinner: a quarter arc that turns once a second.
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14

            Canvas {
                id: spinner
                anchors.centerIn: parent
                width: 11
                height: 11
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.lineWidth = 1.6;
                    ctx.lineCap = "round";
                    ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.25);
                    ctx.beginPath();
                    ctx.arc(width / 2, height / 2, width / 2 - 1, 0, 2 * Math.PI);
                    ctx.stroke();
                    ctx.strokeStyle = PillTokens.textPrimary;
                    ctx.beginPath();
                    ctx.arc(width / 2, height / 2, width / 2 - 1, -Math.PI / 2, 0);
                    ctx.stroke();
                }

                RotationAnimation on rotation {
                    from: 0
                    to: 360
                    duration: DesignTokens.animation.spin.duration
                    loops: Animation.Infinite
                    running: unpacking.shown
                }
            }
        }
        Text {
            objectName: "pillUnpackingTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Preparing update\u2026"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: PillTokens.textPrimary
        }
    }

    PillForm {
        id: ready
        objectName: "pillReady"
        anchors.centerIn: parent
        shown: view.form === "readyToInstall"
        spacing: 10
        leadingPad: 12
        trailingPad: 6

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.circle.fill"
            pointSize: 14
            color: PillTokens.green
        }
        Text {
            objectName: "pillReadyTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "Quillo " + view.pill.version + " ready"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: PillTokens.textPrimary
        }
        PillInstallButton {
            objectName: "pillInstallButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Install & Relaunch"
            onClicked: view.pill.install()
        }
        PillCloseButton {
            objectName: "pillReadyClose"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: view.pill.dismiss()
        }
    }

    PillForm {
        id: failure
        objectName: "pillFailure"
        anchors.centerIn: parent
        shown: view.form === "error"
        tappable: true
        spacing: 10
        leadingPad: 12
        trailingPad: 6
        onTapped: view.pill.retry()

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle.fill"
            pointSize: 14
            color: PillTokens.orange
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                objectName: "pillFailureTitle"
                anchors.baseline: retryHint.baseline
                text: "Update failed"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: PillTokens.textPrimary
            }
            Text {
                id: retryHint
                objectName: "pillRetryHint"
                text: "Tap to retry"
                font.pixelSize: 11
                color: PillTokens.textSecondary
            }
        }
        PillCloseButton {
            objectName: "pillFailureClose"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: view.pill.dismiss()
        }
    }
}
