#pragma once
// Session progress and the source of the first visible text live with the
// interaction values.
#include "quillo/app/SessionProgress.h"
#include "quillo/app/VisibleTextSource.h"

namespace quillo::inference::transcribe::session {

using app::SessionProgress;
using app::VisibleTextSource;

} // namespace quillo::inference::transcribe::session
