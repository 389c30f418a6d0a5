#pragma once
// A colour of the dashboard cards as a design token and an opacity, so the
// cards' rules name colours without knowing their values: the views resolve
// the token (DT.colors.<token>, or white) and apply the opacity.
#include <string_view>

namespace quillo::mainui::dashboard::pages {

enum class TintToken { white, accent, green, cyan, red, amber, clear };

struct CardTint {
    TintToken token = TintToken::clear;
    double opacity = 0;

    static constexpr CardTint white(double opacity) { return {TintToken::white, opacity}; }
    static constexpr CardTint of(TintToken token, double opacity = 1.0) { return {token, opacity}; }
    static constexpr CardTint clear() { return {TintToken::clear, 0}; }

    friend bool operator==(const CardTint &, const CardTint &) = default;
};

// "white", "accent", "green", "cyan", "red", "amber", "clear".
std::string_view tokenName(TintToken token);

} // namespace quillo::mainui::dashboard::pages
