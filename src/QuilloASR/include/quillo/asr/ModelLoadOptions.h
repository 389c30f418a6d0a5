#pragma once
// How a model package is loaded. Plain value; no Qt here.

namespace quillo::asr {

struct ModelLoadOptions {
    // Keep quantised layers packed (their bytes stay in the mapped file; the
    // products read them as they are) instead of expanding them to float32
    // once at load (about eight times the memory at 4 bits).
    bool keepQuantized = false;

    // What the transcriber loads with: quantised layers stay packed.
    static ModelLoadOptions transcriber() { return {.keepQuantized = true}; }
};

} // namespace quillo::asr
