#pragma once
// How a model package is loaded. Plain value; no Qt, no libtorch here.

namespace quillo::asr {

struct ModelLoadOptions {
    // Keep quantised layers packed (less memory, slower products on this
    // backend) instead of expanding them to float32 once at load.
    bool keepQuantized = false;

    // What the transcriber loads with.
    static ModelLoadOptions transcriber() { return {}; }
};

} // namespace quillo::asr
