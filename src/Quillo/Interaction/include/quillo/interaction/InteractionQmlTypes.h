#pragma once
// Registers the QML types of the interaction views (the hotkey recorder) and
// of the modules they import; idempotent. Call on the main thread before an
// engine loads "qrc:/qt/qml/Quillo/Interaction/HotkeyRecorder.qml" with the
// import path "qrc:/qt/qml".
namespace quillo::interaction {

void registerInteractionQmlTypes();

} // namespace quillo::interaction
