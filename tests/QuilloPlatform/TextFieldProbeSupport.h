#pragma once
// What the tests against the real text field share: a patient poll and the
// publishing of a window as the active one, as a window manager would (the
// test's X server runs none).
#include <cstdint>
#include <functional>

class QProcess;

namespace quillo::platform::textfieldprobe {

inline constexpr int kPatienceMs = 20000;

// Polls `found` (running the event loop meanwhile) until it holds or the
// patience runs out.
bool waitUntil(const std::function<bool()> &found);
void publishActiveWindow(std::uint32_t window);
// Starts the text-field probe (its path in QUILLO_TEXT_FIELD_PROBE) with the
// accessibility bridge on and returns its window, or 0 when it did not come up.
std::uint32_t startProbe(QProcess &probe);
// Closes the probe's input, so it ends, and waits for that.
void stopProbe(QProcess &probe);

} // namespace quillo::platform::textfieldprobe
