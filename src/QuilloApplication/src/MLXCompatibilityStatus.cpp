/*
 * Decides whether on-device inference can run on this machine and describes the verdict as a short
 * code, a user message and a debug text. The verdict is a variant whose alternatives carry the
 * data their texts need. Each visitor lists the alternatives by type, so adding one fails to
 * compile until all three texts handle it.
 */
#include "quillo/app/MLXCompatibilityStatus.h"

#include "quillo/bridge/ByteCountFormat.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::app {

MLXCompatibilityStatus MLXCompatibilityStatus::evaluate(bool hasTensorBackend, std::uint64_t physicalMemory)
{
    // The backend is tested first, so a machine that lacks both backend and memory reports
    // NoMetal. NotAppleSilicon is not produced here.
    if (!hasTensorBackend)
        return MLXCompatibilityStatus(NoMetal{});
    // Exactly kRequiredMemory is enough. Both amounts are stored so that the messages can quote
    // them later.
    if (physicalMemory < kRequiredMemory)
        return MLXCompatibilityStatus(InsufficientMemory{physicalMemory, kRequiredMemory});
    return MLXCompatibilityStatus(Compatible{});
}

std::string MLXCompatibilityStatus::reason() const
{
    // The literals are wrapped in std::string because std::visit needs the same return type from
    // each handler.
    return std::visit(Overloaded{[](const NotAppleSilicon &) { return std::string("not_apple_silicon"); },
                                 [](const InsufficientMemory &) { return std::string("insufficient_memory"); },
                                 [](const Compatible &) { return std::string("compatible"); },
                                 [](const NoMetal &) { return std::string("no_metal"); }},
                      m_value);
}

std::string MLXCompatibilityStatus::userMessage() const
{
    return std::visit(
        Overloaded{[](const NotAppleSilicon &) { return std::string("Requires a 64-bit machine with the CPU tensor backend."); },
                   [](const InsufficientMemory &m) {
                       // The user sees formatted sizes here, while debugDescription() prints the
                       // raw byte counts.
                       return "Requires at least " + formatByteCount(m.required) +
                              " RAM (current: " + formatByteCount(m.available) + ").";
                   },
                   [](const Compatible &) { return std::string("On-device inference is available."); },
                   [](const NoMetal &) {
                       return std::string("The CPU tensor backend (OpenBLAS) is not available on this machine.");
                   }},
        m_value);
}

std::string MLXCompatibilityStatus::debugDescription() const
{
    return std::visit(Overloaded{[](const NotAppleSilicon &n) { return "notAppleSilicon(arch: \"" + n.arch + "\")"; },
                                 [](const InsufficientMemory &m) {
                                     return "insufficientMemory(available: " + std::to_string(m.available) +
                                            ", required: " + std::to_string(m.required) + ")";
                                 },
                                 [](const Compatible &) { return std::string("compatible"); },
                                 [](const NoMetal &) { return std::string("noMetal"); }},
                      m_value);
}

} // namespace quillo::app
