// The main window's root view: the onboarding until the permissions are
// granted and the onboarding is finished, then the dashboard face (the
// sidebar, a hairline divider and the selected page), on the window's
// background. The state decides the face; the first showing runs its gate.
// Only the face on screen exists: the onboarding stops its flow as it goes.
pragma ComponentBehavior: Bound
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.View

Rectangle {
    id: root
    objectName: "dashboardView"

    required property DashboardViewState viewState
    readonly property bool showOnboarding: viewState.showOnboarding

    color: DT.colors.bg

    Component.onCompleted: {
        face.show();
        root.viewState.appeared();
    }

    Loader {
        id: face
        objectName: "dashboardFace"
        anchors.fill: parent

        function show() {
            if (root.showOnboarding)
                face.setSource("qrc:/qt/qml/Quillo/MainUI/Onboarding/OnboardingView.qml",
                               {"flow": root.viewState.onboarding});
            else
                face.setSource(Qt.resolvedUrl("DashboardFace.qml"), {"viewState": root.viewState});
        }

        Connections {
            target: root.viewState
            function onShowOnboardingChanged() {
                face.show();
            }
        }
    }
}
