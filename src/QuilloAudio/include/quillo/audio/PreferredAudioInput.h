#pragma once
// The microphone capture records from: the input Qt lists under the name of
// the sound server's default source, else Qt's own default (which over
// PulseAudio can be the first source listed rather than the user's choice).
// Everything that shows the microphone in use (the settings page, the control
// API) takes this answer, so it names what is recorded. Asking the server for
// its default may wait up to the probe's timeout: do it on a worker thread
// (PulseServerProbe is safe there) and find the device on the main thread.
#include <QAudioDevice>

#include <optional>
#include <string>

namespace quillo::audio {

// Main thread. `serverDefaultSource` is the server's default source
// (DefaultSourceCache, or PulseServerProbe::defaultSourceName() off the main
// thread).
QAudioDevice preferredAudioInput(const std::optional<std::string> &serverDefaultSource);

} // namespace quillo::audio
