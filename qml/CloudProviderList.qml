// The cloud card's expanded content: one row per stored cloud engine and,
// when the card's cloud status is blocked, the notice with its reason.
import QtQuick
import Quillo.DesignSystem

Column {
    id: list
    objectName: "cloudProviderList"

    required property TranscribePagePresenter presenter

    spacing: 4

    Repeater {
        model: list.presenter.cloudProviderRows
        delegate: CloudProviderRow {
            required property var modelData
            width: list.width
            entry: modelData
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
