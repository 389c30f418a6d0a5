/*
 * Builds the main window when it is asked for and tears it down again once it has been closed.
 * Each opening goes through open(), which calls build() when there is no view and otherwise brings
 * the existing one to the front. A close event seen by eventFilter() queues drop(), which frees
 * the view, its state and its view model together. The QML engine, the model installer and the
 * download coordinator stay behind for the next window. Routes sent by the router arrive through
 * follow() and pick the page after the window is open.
 */
#include "quillo/shell/MainWindowScene.h"

#include <QEvent>
#include <QQmlEngine>
#include <QQuickView>

#include "quillo/mainui/dashboard/view/DashboardViewQmlTypes.h"
#include "quillo/mainui/dashboard/view/DashboardViewState.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/models/BuiltinModelInstaller.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/shell/AppActivation.h"
#include "quillo/shell/MainWindowLinks.h"
#include "quillo/shell/SystemMainUIRouter.h"

namespace quillo::shell {
namespace {

constexpr const char *kRootView = "qrc:/qt/qml/Quillo/App/MainWindowRootView.qml";
// The window's background (the design system's bg), shown before the first
// frame of the content.
const QColor kBackground(28, 28, 30);

} // namespace

// The model is held weakly, so this scene does not keep it alive; whoever owns the model decides
// when it ends.
MainWindowScene::MainWindowScene(mainui::dashboard::viewmodels::DashboardStores stores, ViewServices services,
                                 AppActivation &activation, std::weak_ptr<orchestrator::QuilloModel> model,
                                 QObject *parent)
    : QObject(parent), m_stores(stores), m_services(services), m_activation(activation), m_model(std::move(model))
{
}

MainWindowScene::~MainWindowScene()
{
    // The view goes before the state and the view model its content reads.
    m_view.reset();
    m_viewState.reset();
    m_viewModel.reset();
}

void MainWindowScene::open()
{
    // QuilloAppDelegate switches to the accessory policy once no usable window is left, so each
    // opening has to switch back to regular.
    m_activation.setActivationPolicy(ActivationPolicy::regular);
    // windowOpened is emitted only for a newly built window. A second open() while the view exists
    // just fronts it, and the pages keep their state.
    if (!m_view) {
        build();
        m_view->show();
        Q_EMIT windowOpened();
    }
    m_activation.setMainQuickWindow(m_view.get());
    m_activation.frontMainWindow();
}

void MainWindowScene::setModelInstaller(std::unique_ptr<models::BuiltinModelInstalling> installer)
{
    // build() makes the download coordinator from the installer once and then keeps it, so an
    // installer given after the first window would come too late. Passing null leaves the choice
    // to build(), which then makes a BuiltinModelInstaller.
    Q_ASSERT(!m_modelDownloads);
    m_modelInstaller = std::move(installer);
}

void MainWindowScene::open(app::MainUIRoute route)
{
    // This has to come first: it is what creates m_viewModel, which the cases below dereference.
    open();
    using mainui::dashboard::viewmodels::NavItem;
    switch (route) {
    case app::MainUIRoute::onboarding:
        // The gate decides whether the onboarding face shows.
        if (m_viewState)
            m_viewState->refreshGate();
        break;
    case app::MainUIRoute::transcribe:
        // The page itself (the engines and their models), not one of its sub-pages.
        m_viewModel->transcribeSettingsViewModel().setShowTextReplacements(false);
        // The view model lives as long as the window, so a sub-page the user left open earlier
        // would still show unless both flags are cleared here.
        m_viewModel->hotwordEditorViewModel().setShowHotwordSettings(false);
        m_viewModel->setSelectedNav(NavItem::transcribe);
        break;
    case app::MainUIRoute::settings:
        m_viewModel->setSelectedNav(NavItem::settings);
        m_viewModel->setSettingsTab(mainui::models::SettingsTab::account);
        break;
    }
}

void MainWindowScene::follow(SystemMainUIRouter &router)
{
    // The connection is queued, so the window is built on a later turn and not inside the
    // emitter's call. A raw value that names no route is ignored.
    connect(
        &router, &SystemMainUIRouter::openMainUI, this,
        [this](const QString &raw) {
            if (const auto route = app::mainUIRouteFromRawValue(raw.toStdString()))
                open(*route);
        },
        Qt::QueuedConnection);
}

void MainWindowScene::build()
{
    using namespace mainui::dashboard::viewmodels;
    // drop() leaves the coordinator alone, so it is shared by successive windows instead of being
    // made anew for each.
    if (!m_modelDownloads) {
        if (!m_modelInstaller)
            m_modelInstaller = std::make_unique<models::BuiltinModelInstaller>();
        m_modelDownloads = EngineSelectionViewModel::makeModelDownloadCoordinator(
            *m_modelInstaller, models::MLXModelDirectoryResolver::modelsRootDirectory());
    }
    EngineSelectionViewModel::Dependencies engine;
    // This is a raw pointer: the coordinator must outlive the view model, which is why the
    // destructor resets the view model explicitly.
    engine.sharedModelDownloadCoordinator = m_modelDownloads.get();
    engine.switchToSelectedProvider = MainWindowLinks::switchToSelectedProvider(m_model);
    engine.providerSwitchPhaseSource = MainWindowLinks::providerSwitchPhaseSource(m_model);
    m_viewModel = std::make_unique<DashboardViewModel>(m_stores, std::move(engine));
    m_viewState = std::make_unique<mainui::dashboard::view::DashboardViewState>(
        *m_viewModel, mainui::dashboard::view::DashboardViewState::Dependencies{
                          m_services.permissions, m_stores.providerStore, m_services.clock, m_services.onDevice});
    // The types have to be known before setSource() below loads QML that may use them.
    mainui::dashboard::view::registerDashboardViewQmlTypes();

    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        // The views and the design system are compiled into the program.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    m_view = std::make_unique<QQuickView>(m_engine.get(), nullptr);
    QQuickView &view = *m_view;
    view.setObjectName(QString::fromLatin1(kIdentifier));
    view.setTitle(QString::fromLatin1(kTitle));
    view.setColor(kBackground);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties take effect when the root object is created, so they must be set before
    // setSource(). The content gets plain pointers to these three objects, hence the view is
    // always reset before the state and the view model.
    view.setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue<QObject *>(m_viewModel.get())},
                               {QStringLiteral("viewState"), QVariant::fromValue<QObject *>(m_viewState.get())},
                               {QStringLiteral("tray"), QVariant::fromValue<QObject *>(&m_trayPresence)}});
    view.setSource(QUrl(QString::fromLatin1(kRootView)));
    // A load error is only logged; open() still goes on to show the window.
    for (const auto &error : view.errors())
        qWarning("Main window view: %s", qPrintable(error.toString()));
    view.setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    view.resize(kDefaultWidth, kDefaultHeight);
    view.installEventFilter(this);
}

bool MainWindowScene::eventFilter(QObject *watched, QEvent *event)
{
    // Closing drops the content, on a later turn: the window is still
    // delivering its close.
    if (watched == m_view.get() && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(this, &MainWindowScene::drop, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void MainWindowScene::drop()
{
    // Things may have changed since the close was queued: an earlier drop() may have freed the
    // view, or the window may be visible again because the close was refused or it was reopened.
    // Both cases leave everything as it is.
    if (!m_view || m_view->isVisible())
        return;
    m_view.reset();
    m_viewState.reset();
    m_viewModel.reset();
    Q_EMIT windowClosed();
}

} // namespace quillo::shell
