#include "quillo/shell/SystemLaunchAtLoginController.h"

#include <QCoreApplication>
#include <QStandardPaths>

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

// The value of a string key with its escapes undone.
std::string unescapeValue(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        default: text += value[i];
        }
    }
    return text;
}

// The first argument of an Exec value: up to the first unquoted blank, with
// double quotes removed, the backslash escapes inside them undone and "%%"
// made "%".
std::string firstArgument(std::string_view exec)
{
    std::size_t i = exec.find_first_not_of(" \t");
    std::string argument;
    bool quoted = false;
    for (; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                argument += exec[++i];
            else
                argument += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' || c == '\t') {
            break;
        } else {
            argument += c;
        }
    }
    // A doubled percent sign is a literal one (single ones are field codes).
    std::string program;
    for (std::size_t j = 0; j < argument.size(); ++j) {
        program += argument[j];
        if (argument[j] == '%' && j + 1 < argument.size() && argument[j + 1] == '%')
            ++j;
    }
    return program;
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
    if (hasOwnerLine(*text))
        return Status::enabled;
    const auto program = execProgram(*text);
    return program && startsThisExecutable(*program) ? Status::userEntry : Status::foreign;
}

std::optional<std::string> SystemLaunchAtLoginController::execProgram(std::string_view entryText)
{
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < entryText.size()) {
        auto end = entryText.find('\n', start);
        if (end == std::string_view::npos)
            end = entryText.size();
        auto line = entryText.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.starts_with("Exec"))
            continue;
        auto rest = line.substr(4);
        const auto equals = rest.find('=');
        if (equals == std::string_view::npos || rest.substr(0, equals).find_first_not_of(" \t") != std::string_view::npos)
            continue;
        const auto program = firstArgument(unescapeValue(rest.substr(equals + 1)));
        if (program.empty())
            return std::nullopt;
        return program;
    }
    return std::nullopt;
}

bool SystemLaunchAtLoginController::startsThisExecutable(const std::string &program) const
{
    fs::path candidate = program;
    if (program.find('/') == std::string::npos) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(program));
        if (found.isEmpty())
            return false;
        candidate = found.toStdString();
    }
    std::error_code error;
    return fs::equivalent(candidate, fs::path(executable()), error) && !error;
}

Result<void, std::string> SystemLaunchAtLoginController::sync(bool enabled)
{
    switch (status()) {
    case Status::enabled:
        if (enabled)
            return {};
        return unregisterEntry();
    case Status::userEntry:
        if (enabled)
            return {};
        return tl::make_unexpected(m_entryPath.string() +
                                   " is an autostart entry of your own that starts Quillo; remove it to stop "
                                   "Quillo starting at login");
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
