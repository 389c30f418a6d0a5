#pragma once
// What an interaction is: push-to-talk or compose (none between interactions).

namespace quillo::inference::transcribe::session {

enum class InteractionMode { none, pushToTalk, compose };

} // namespace quillo::inference::transcribe::session
