#pragma once
// How a model card of the on-device engine looks: each size variant's
// constants (symbol, title, description, sizes), the failure message, and the
// standard card's fill, outline, opacities, title weight, badge and trailing
// action for its state. Pure; any thread.
#include <string>
#include <string_view>

#include "quillo/mainui/dashboard/pages/CardTint.h"
#include "quillo/models/ModelDownloadState.h"
#include "quillo/models/ModelVariant.h"

namespace quillo::mainui::dashboard::pages {

struct ModelVariantInfo {
    std::string_view symbol;
    std::string_view title;
    std::string_view description;
    std::string_view parameterText;
    std::string sizeText;
    // What the progress bar counts against.
    int totalMB = 0;
};

ModelVariantInfo modelVariantInfo(quillo::models::ModelVariant variant);
// The parameter text, " · ", the size text: "0.6B · 770 MB".
std::string modelDetailsText(quillo::models::ModelVariant variant);

// The failed card's explanation of `message`: a retry hint when it is blank,
// a model-loading failure in the diagnostics' wording, else the message after
// "Download failed. " unless it already starts so.
std::string failedMessageText(const std::string &message);

struct ModelCardState {
    quillo::models::ModelDownloadState::Kind kind = quillo::models::ModelDownloadState::Kind::available;
    bool isActive = false;
    bool isSwitching = false;
    bool isHovered = false;
};

// Installed, not active, no switch running: a click makes it the active model.
bool isSelectable(const ModelCardState &state);

enum class ModelCardTrailing { cancel, spinner, activePill, checkmark, download };

struct ModelCardLook {
    double fillOpacity = 0.03;
    CardTint border;
    double borderWidth = 0;
    double iconOpacity = 1.0;
    double titleOpacity = 1.0;
    bool titleSemibold = false;
    double descriptionOpacity = 0.4;
    ModelCardTrailing trailing = ModelCardTrailing::download;
    // The checkmark of an installed card that is not active.
    double checkmarkOpacity = 0.4;
    // The pointing hand shows only over a selectable card.
    bool showsPointingHand = false;

    friend bool operator==(const ModelCardLook &, const ModelCardLook &) = default;
};

ModelCardLook modelCardLook(const ModelCardState &state);

// Only turbo, and only once it is no longer merely available.
bool showsRecommendedBadge(quillo::models::ModelVariant variant, quillo::models::ModelDownloadState::Kind kind);
inline constexpr std::string_view kRecommendedBadgeText = "Recommended";

// The texts of the trailing buttons and the active pill.
inline constexpr std::string_view kCancelText = "Cancel";
inline constexpr std::string_view kDownloadText = "Download";
inline constexpr std::string_view kRetryText = "Retry";
inline constexpr std::string_view kActiveText = "Active";

} // namespace quillo::mainui::dashboard::pages
