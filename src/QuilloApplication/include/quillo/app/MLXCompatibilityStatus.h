#pragma once
// Whether this machine can run the on-device recognition model. Here the model
// runs on the CPU tensor backend, so "no_metal" means that backend is missing.
// A plain value; any thread.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillo::app {

class MLXCompatibilityStatus {
public:
    struct NotAppleSilicon {
        std::string arch;
        friend bool operator==(const NotAppleSilicon &, const NotAppleSilicon &) = default;
    };
    struct InsufficientMemory {
        std::uint64_t available = 0;
        std::uint64_t required = 0;
        friend bool operator==(const InsufficientMemory &, const InsufficientMemory &) = default;
    };
    struct Compatible {
        friend bool operator==(const Compatible &, const Compatible &) = default;
    };
    struct NoMetal {
        friend bool operator==(const NoMetal &, const NoMetal &) = default;
    };
    using Value = std::variant<NotAppleSilicon, InsufficientMemory, Compatible, NoMetal>;

    static constexpr std::uint64_t kRequiredMemory = 8ull * 1024 * 1024 * 1024;

    // Implicit from any case, so that a case value reads as the status.
    template <class T>
        requires std::is_constructible_v<Value, T &&>
    MLXCompatibilityStatus(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    // The verdict for a machine: no backend, then too little memory.
    static MLXCompatibilityStatus evaluate(bool hasTensorBackend, std::uint64_t physicalMemory);

    const Value &value() const { return m_value; }
    bool isCompatible() const { return std::holds_alternative<Compatible>(m_value); }
    std::string reason() const;
    std::string userMessage() const;
    // The case with its values, for log lines: "insufficientMemory(available: 1, required: 2)".
    std::string debugDescription() const;

    friend bool operator==(const MLXCompatibilityStatus &, const MLXCompatibilityStatus &) = default;

private:
    Value m_value;
};

} // namespace quillo::app
