#pragma once
// What a refused hotkey press shows: the HUD error card's texts, the
// main-window page to open and an optional prompt button; or proceed. A plain
// value with structural equality; any thread.
#include <optional>
#include <string>
#include <variant>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/MainUIRoute.h"

namespace quillo::app {

enum class PreflightPromptAction {
    openSettings, // open the main window on its settings page
};

struct PreflightOutcomePlan {
    struct Proceed {
        friend bool operator==(const Proceed &, const Proceed &) = default;
    };
    struct Block {
        // The main-window page to open; none: open nothing.
        std::optional<MainUIRoute> route;
        std::string transientTitle;
        std::optional<std::string> transientMessage;
        std::optional<std::string> promptActionTitle;
        std::optional<PreflightPromptAction> promptAction;
        // The caller writes the on-device model set-up diagnostics to the log.
        bool shouldLogBuiltinModelSetupDiagnostics = false;
        // Only for an incompatible on-device provider: the caller logs its
        // reason and falls back to a cloud provider.
        std::optional<MLXCompatibilityStatus> incompatibleStatus;
        friend bool operator==(const Block &, const Block &) = default;
    };

    std::variant<Proceed, Block> value = Proceed{};

    static PreflightOutcomePlan proceed() { return {}; }
    bool isProceed() const { return std::holds_alternative<Proceed>(value); }
    const Block *block() const { return std::get_if<Block>(&value); }

    friend bool operator==(const PreflightOutcomePlan &, const PreflightOutcomePlan &) = default;
};

} // namespace quillo::app
