// The Transcribe page's engine choice: the cloud card with the provider list
// and the on-device card with the model sizes, or the notice when this
// computer cannot run the on-device model. A tap on a card expands or
// collapses it and chooses its engine, as the engine selection model decides.
import QtQuick
import Quillo.MainUI.Dashboard.Pages
import Quillo.MainUI.Components

Column {
    id: section
    objectName: "engineSection"

    required property TranscribePagePresenter presenter
    property var engineViewModel: null

    spacing: 4

    SectionLabel {
        text: "ENGINE"
    }

    Column {
        width: section.width
        spacing: 4

        EngineCard {
            id: cloudCard
            objectName: "cloudEngineCard"
            readonly property var fields: section.presenter.cloudCard
            width: parent.width
            engine: fields.engine
            title: fields.title
            descriptionOverride: fields.descriptionOverride
            isSelected: fields.isSelected
            isExpanded: fields.isExpanded
            isUnavailable: fields.isUnavailable
            statusLabel: fields.statusLabel
            statusTone: fields.statusTone
            isSwitchLocked: fields.isSwitchLocked
            onSelected: section.presenter.tapCloudCard()

            CloudProviderList {
                width: parent ? parent.width : 0
                presenter: section.presenter
            }
        }

        EngineCard {
            id: onDeviceCard
            objectName: "onDeviceEngineCard"
            readonly property var fields: section.presenter.onDeviceCard
            width: parent.width
            engine: fields.engine
            isSelected: fields.isSelected
            isExpanded: fields.isExpanded
            isUnavailable: fields.isUnavailable
            isSwitchLocked: fields.isSwitchLocked
            onSelected: section.presenter.tapOnDeviceCard()

            TranscribeSectionNotice {
                objectName: "onDeviceUnavailableNotice"
                width: parent ? parent.width : 0
                visible: onDeviceCard.isUnavailable
                text: section.presenter.onDeviceUnavailableNotice
            }
            BuiltinModelList {
                objectName: "builtinModelList"
                width: parent ? parent.width : 0
                visible: !onDeviceCard.isUnavailable
                engineViewModel: section.engineViewModel
            }
        }
    }
}
