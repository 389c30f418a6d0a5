// The settings page's Account tab: who is signed in, with "Sign Out", or an
// invitation to sign in, with a spinner while a sign-in or a session restore
// runs. While a browser sign-in is pending the tab offers to close it.
import QtQuick
import Quillo.MainUI.Dashboard.Pages

Item {
    id: root
    objectName: "accountTab"

    // The dashboard model.
    property var viewModel: null

    readonly property AccountTabModel model: AccountTabModel {
        account: root.viewModel ? root.viewModel.accountViewModel : null
    }

    implicitHeight: model.isSignedIn ? signedIn.implicitHeight : signedOut.implicitHeight

    AccountSignedInView {
        id: signedIn
        anchors.fill: parent
        visible: root.model.isSignedIn
        displayName: root.model.displayName
        displayEmail: root.model.displayEmail
        avatarText: root.model.avatarText
        onSignOut: root.model.signOut()
    }
    AccountSignedOutView {
        id: signedOut
        anchors.fill: parent
        visible: !root.model.isSignedIn
        isLoading: root.model.isLoading
        canCancel: root.model.canCancelSignIn
        onSignIn: provider => root.model.signIn(provider)
        onCancel: root.model.cancelSignIn()
    }
}
