// The cloud card's expanded content: one row per stored cloud engine and,
// when the card's cloud status is blocked, the notice with its reason.
pragma ComponentBehavior: Bound
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Column {
    id: list
    objectName: "cloudProviderList"

    required property TranscribePagePresenter presenter

    spacing: 4

    Repeater {
        // By position, so that a changed row updates in place.
        model: list.presenter.cloudProviderRows.length
        delegate: CloudProviderRow {
            required property int index
            width: list.width
            entry: list.presenter.cloudProviderRows[index]
            onPicked: list.presenter.tapCloudProviderRow(engine)
        }
    }

    TranscribeSectionNotice {
        objectName: "cloudBlockedNotice"
        width: list.width
        visible: list.presenter.cloudBlockedNotice !== ""
        text: list.presenter.cloudBlockedNotice
        tint: DT.colors.red
        iconOpacity: 0.58
        textOpacity: 0.84
    }
}
