#include "quillo/shell/SystemLaunchAtLoginController.h"

#include <QCoreApplication>

#include <system_error>

#include "quillo/bridge/SecureFiles.h"

namespace quillo::shell {

namespace fs = std::filesystem;

namespace {

constexpr auto kEntryMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;

bool hasOwnerLine(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == SystemLaunchAtLoginController::kOwnerLine)
            return true;
        start = end + 1;
    }
    return false;
}

std::string describe(std::string_view operation, const fs::path &path, const std::error_code &code)
{
    return std::string(operation) + ": " + path.string() + ": " + code.message();
}

} // namespace

SystemLaunchAtLoginController::SystemLaunchAtLoginController()
    : SystemLaunchAtLoginController(autostartFolder(), std::string())
{
}

SystemLaunchAtLoginController::SystemLaunchAtLoginController(fs::path autostartFolder, std::string executablePath)
    : m_entryPath(std::move(autostartFolder) / kEntryFileName), m_executablePath(std::move(executablePath))
{
}

fs::path SystemLaunchAtLoginController::autostartFolder(const paths::EnvLookup &env)
{
    // The configuration folder of the XDG rules is the parent of Quillo's own.
    return paths::resolveFolders(env).config.parent_path() / "autostart";
}

SystemLaunchAtLoginController::Status SystemLaunchAtLoginController::status() const
{
    std::error_code error;
    const auto state = fs::symlink_status(m_entryPath, error);
    if (state.type() == fs::file_type::not_found)
        return Status::notRegistered;
    if (state.type() != fs::file_type::regular)
        return Status::foreign;
    const auto text = files::readFile(m_entryPath);
    if (!text)
        return Status::foreign;
    return hasOwnerLine(*text) ? Status::enabled : Status::foreign;
}

Result<void, std::string> SystemLaunchAtLoginController::sync(bool enabled)
{
    switch (status()) {
    case Status::enabled:
        if (enabled)
            return {};
        return unregisterEntry();
    case Status::notRegistered:
        if (!enabled)
            return {};
        return registerEntry();
    case Status::foreign:
        break;
    }
    return tl::make_unexpected(m_entryPath.string() +
                               " is an autostart entry Quillo did not write; it was left unchanged");
}

Result<void, std::string> SystemLaunchAtLoginController::registerEntry() const
{
    if (auto folder = files::ensurePrivateFolder(m_entryPath.parent_path()); !folder)
        return tl::make_unexpected(folder.error().describe());
    if (auto written = files::writeFileAtomically(m_entryPath, entryText(executable())); !written)
        return tl::make_unexpected(written.error().describe());
    // An autostart entry is not a secret: readable like the desktop's own.
    std::error_code error;
    fs::permissions(m_entryPath, kEntryMode, fs::perm_options::replace, error);
    if (error)
        return tl::make_unexpected(describe("chmod", m_entryPath, error));
    return {};
}

Result<void, std::string> SystemLaunchAtLoginController::unregisterEntry() const
{
    std::error_code error;
    fs::remove(m_entryPath, error);
    if (error)
        return tl::make_unexpected(describe("remove", m_entryPath, error));
    return {};
}

std::string SystemLaunchAtLoginController::executable() const
{
    if (!m_executablePath.empty())
        return m_executablePath;
    return QCoreApplication::applicationFilePath().toStdString();
}

std::string SystemLaunchAtLoginController::entryText(std::string_view executablePath)
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Quillo\n"
                       "Comment=Push-to-talk dictation\n";
    text += "Exec=" + execValue(executablePath) + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    text += std::string(kOwnerLine) + "\n";
    return text;
}

std::string SystemLaunchAtLoginController::execValue(std::string_view executablePath)
{
    // The argument in double quotes, where `"`, `` ` ``, `$` and `\` take a
    // backslash; a literal `%` is doubled (field codes).
    std::string argument = "\"";
    for (const char c : executablePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument += '\\';
        if (c == '%')
            argument += '%';
        argument += c;
    }
    argument += '"';
    // Then the escapes of a string value: a backslash, and the characters a
    // line cannot hold.
    std::string value;
    for (const char c : argument) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

} // namespace quillo::shell
