#pragma once
// What the tests against the real text field share: a patient poll and the
// publishing of a window as the active one, as a window manager would (the
// test's X server runs none).
#include <cstdint>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QProcess;

namespace quillo::platform::textfieldprobe {

inline constexpr int kPatienceMs = 20000;

// Polls `found` (running the event loop meanwhile) until it holds or the
// patience runs out.
bool waitUntil(const std::function<bool()> &found);
void publishActiveWindow(std::uint32_t window);
// Starts the text-field probe (its path in QUILLO_TEXT_FIELD_PROBE) and
// returns its window, or 0 when it did not come up. With
// `forceAccessibility` its accessibility bridge is on whatever the desktop
// says; without, it follows the accessibility bus's IsEnabled.
std::uint32_t startProbe(QProcess &probe, bool forceAccessibility = true);
// Starts `program` with `arguments` (and `environment` added) and returns the
// window it prints as "window <id>", or 0.
std::uint32_t startWindowProgram(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &environment);
// Asks a probe for its own text ("text" on its input) and decodes the JSON
// string it answers; none when it did not answer.
std::optional<std::string> probeText(QProcess &probe);
// Closes the probe's input, so it ends, and waits for that.
void stopProbe(QProcess &probe);

} // namespace quillo::platform::textfieldprobe
