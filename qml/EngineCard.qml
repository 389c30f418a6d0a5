import QtQuick

// A selectable card for one transcription engine: radio mark, name, badges,
// and, while expanded, the description and the content the page gives it.
Item {
    id: root

    // "mlx", "dashscope" or "volcengine".
    property string engine: "mlx"
    // Empty for the engine's own name and description.
    property string title: ""
    property string descriptionOverride: ""
    property bool isSelected: false
    property bool isExpanded: false
    property bool isUnavailable: false
    // Empty for no status badge; the tone is "neutral", "warning", "danger" or "success".
    property string statusLabel: ""
    property string statusTone: "neutral"
    property bool isSwitchLocked: false
    // The content shown below the description while expanded.
    default property alias expandedContent: content.data

    // A tap anywhere on the card.
    signal selected()

    implicitHeight: content.implicitHeight

    Column {
        id: content
        width: root.width
    }
}
