/*
 * Turns an UpdatePhase into short text such as "available(1.4.2)" or "idle" by visiting the
 * variant inside it.
 */
#pragma once
// Readable update phases in test failures.
#include <ostream>

#include "quillo/bridge/Overloaded.h"
#include "quillo/update/UpdateState.h"

namespace quillo::update {

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of UpdatePhase.
inline void PrintTo(const UpdatePhase &phase, std::ostream *out)
{
    // A new alternative in the variant needs its own handler here, or the visit does not compile.
    std::visit(Overloaded{
                   [&](const UpdatePhase::Available &p) { *out << "available(" << p.version << ")"; },
                   [&](const UpdatePhase::Downloading &p) { *out << "downloading(" << p.version << ")"; },
                   [&](const UpdatePhase::Extracting &p) { *out << "extracting(" << p.version << ")"; },
                   [&](const UpdatePhase::ReadyToInstall &p) { *out << "readyToInstall(" << p.version << ")"; },
                   [&](const UpdatePhase::Error &p) { *out << "error(" << p.message << ")"; },
                   [&](const UpdatePhase::Idle &) { *out << "idle"; },
                   [&](const UpdatePhase::Checking &) { *out << "checking"; },
               },
               phase.value);
}

} // namespace quillo::update
