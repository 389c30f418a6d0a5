// Resolves the dashboard cards' colours, given as {"token", "opacity"} by
// their rules (EngineCardRules, ModelCardRules), to the design tokens.
pragma Singleton
import QtQml
import QtQuick
import Quillo.DesignSystem

QtObject {
    function resolve(tint: var): color {
        if (!tint)
            return "transparent";
        switch (tint.token) {
        case "white":
            return DT.white(tint.opacity);
        case "accent":
            return DT.withOpacity(DT.colors.accent, tint.opacity);
        case "green":
            return DT.withOpacity(DT.colors.green, tint.opacity);
        case "cyan":
            return DT.withOpacity(DT.colors.cyan, tint.opacity);
        case "red":
            return DT.withOpacity(DT.colors.red, tint.opacity);
        case "amber":
            return DT.withOpacity(DT.colors.amber, tint.opacity);
        }
        return "transparent";
    }
}
