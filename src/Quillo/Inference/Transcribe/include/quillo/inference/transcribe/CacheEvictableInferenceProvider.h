#pragma once
// A recogniser that holds costly resources (a loaded model, memory caches)
// between recognitions. The provider cache calls evictResources() when it
// drops the instance, so the memory comes back at once rather than when the
// last reference goes.
#include <qcoro/qcorotask.h>

#include "quillo/core/InferenceProvider.h"

namespace quillo::inference::transcribe {

class CacheEvictableInferenceProvider : public core::InferenceProvider {
public:
    virtual QCoro::Task<> evictResources() = 0;
};

} // namespace quillo::inference::transcribe
