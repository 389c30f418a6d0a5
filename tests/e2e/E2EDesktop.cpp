#include "E2EDesktop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quillo::e2e {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s; // per try; a loaded machine can take long to start a server
constexpr auto kPoll = 50ms;

struct XcbConnection {
    explicit XcbConnection(const QString &display) : c(xcb_connect(display.toLocal8Bit().constData(), &screenNumber)) {}
    ~XcbConnection() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_screen_t *screen() const
    {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        return it.rem ? it.data : nullptr;
    }
    xcb_connection_t *c;
    int screenNumber = 0;
};

// True once the window manager has set _NET_SUPPORTING_WM_CHECK on the root.
bool windowManagerRuns(const QString &display)
{
    XcbConnection x(display);
    if (!x.ok() || !x.screen())
        return false;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, x.screen()->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool set = property && xcb_get_property_value_length(property) >= 4;
    std::free(property);
    return set;
}

std::string readLog(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().right(4000).toStdString() : std::string();
}

void end(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    process.reset();
}

} // namespace

E2EDesktop::~E2EDesktop()
{
    stop();
}

bool E2EDesktop::start(std::string *why)
{
    // A server that comes up unusable (seen rarely on a busy machine: the
    // window manager cannot open the display it was just given) is replaced
    // by a fresh one; three tries in all.
    std::string reasons;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string reason;
        if (startOnce(&reason))
            return true;
        reasons += "\nattempt " + std::to_string(attempt) + ": " + reason;
        stop();
    }
    *why = "no desktop could be started:" + reasons;
    return false;
}

bool E2EDesktop::startOnce(std::string *why)
{
    // Nothing reads the servers' diagnostics while the test runs, so they go
    // to files: a full pipe would stop the server (its keymap compiler writes
    // many warnings) and every client with it.
    m_logs = std::make_unique<QTemporaryDir>();
    const QString xvfbLog = m_logs->filePath(QStringLiteral("xvfb.log"));
    const QString windowManagerLog = m_logs->filePath(QStringLiteral("openbox.log"));
    // -displayfd 1: Xvfb takes the first free display number and writes it to
    // its standard output once it accepts clients. -noreset keeps the server as
    // it is when its last client leaves (a reset drops clients connecting then).
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setStandardErrorFile(xvfbLog);
    m_xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-br"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QDeadlineTimer deadline(kStartLimit);
    QByteArray announced;
    while (!announced.contains('\n')) {
        if (m_xvfb->state() == QProcess::NotRunning || deadline.hasExpired()) {
            *why = "Xvfb did not start: " + readLog(xvfbLog);
            return false;
        }
        m_xvfb->waitForReadyRead(static_cast<int>(kPoll.count()));
        announced += m_xvfb->readAllStandardOutput();
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(announced.trimmed());
    // The server must take a client before the window manager is started.
    while (!XcbConnection(m_display).ok()) {
        // Waiting on the process also notices its end.
        if (m_xvfb->waitForFinished(static_cast<int>(kPoll.count())) || deadline.hasExpired()) {
            *why = "Xvfb on " + m_display.toStdString() + " takes no client: " + readLog(xvfbLog);
            return false;
        }
    }

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Its settings and caches in a folder of its own, not the user's.
    environment.insert(QStringLiteral("HOME"), m_logs->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_logs->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_logs->filePath(QStringLiteral("cache")));
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(environment);
    m_windowManager->setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager->setStandardOutputFile(windowManagerLog);
    m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    while (!windowManagerRuns(m_display)) {
        if (m_windowManager->waitForFinished(static_cast<int>(kPoll.count())) || deadline.hasExpired()) {
            *why = "openbox did not start on " + m_display.toStdString() + ": " + readLog(windowManagerLog) +
                   "\nXvfb: " + readLog(xvfbLog);
            return false;
        }
    }
    return true;
}

void E2EDesktop::stop()
{
    end(m_windowManager);
    end(m_xvfb);
    m_logs.reset();
}

QImage E2EDesktop::grabRoot() const
{
    XcbConnection x(m_display);
    xcb_screen_t *screen = x.ok() ? x.screen() : nullptr;
    if (!screen || screen->root_depth != 24)
        return {};
    const std::uint16_t width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, width, height, ~0u), nullptr);
    if (!image)
        return {};
    QImage out;
    // Depth 24 travels as 32 bits per pixel, 0x00RRGGBB in the server's byte order.
    if (xcb_get_image_data_length(image) >= width * height * 4)
        out = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
    std::free(image);
    return out;
}

std::optional<QString> E2EDesktop::xdotool(const QStringList &arguments, std::chrono::milliseconds limit) const
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList E2EDesktop::visibleWindows(const QString &title) const
{
    const auto out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
    return out ? out->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

QStringList E2EDesktop::visibleWindowsOf(qint64 pid) const
{
    const auto out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(pid)});
    return out ? out->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

std::optional<QRect> E2EDesktop::geometry(const QString &window) const
{
    const auto out = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!out)
        return std::nullopt;
    int values[4] = {-1, -1, -1, -1};
    const char *keys[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (const QString &line : out->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto parts = line.split(QLatin1Char('='));
        for (int i = 0; i < 4; ++i)
            if (parts.size() == 2 && parts[0] == QLatin1String(keys[i]))
                values[i] = parts[1].toInt();
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

} // namespace quillo::e2e
