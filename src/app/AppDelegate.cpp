/*
 * Builds the application's services, tray panel and windows and connects them. Accessors create
 * each service on first use and pass it references to the ones it needs, so asking for one brings
 * its dependencies into being. The webhook and the local reader are handed the same store that the
 * panel, settings and onboarding views are built on. start() runs the services first, then the
 * desktop shell, then the windows; requests from later launches wait until that is done.
 * shutdown() stops the webhook and the refresher before the settings are written.
 */
#include "app/AppDelegate.h"

#include "model/AppSettings.h"
#include "model/Links.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DesktopAppearance.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "platform/GnomeCommandShortcut.h"
#include "platform/KGlobalAccelShortcut.h"
#include "platform/PlatformChoice.h"
#include "platform/PortalGlobalShortcut.h"
#include "platform/ShortcutBackend.h"
#include "platform/SingleInstance.h"
#include "platform/StatusNotifierItem.h"
#include "platform/XdgAutostartLoginItem.h"
#include "services/HotKey.h"
#include "services/Notifier.h"
#include "services/StorageNotices.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/LocalUsageReader.h"
#include "sources/WebhookController.h"
#include "ui/components/AppearanceFollower.h"
#include "ui/menu/MenuContentView.h"
#include "ui/menu/MenuLayouts.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemController.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/platform/AppWindow.h"
#include "ui/platform/X11GlobalShortcut.h"
#include "ui/settings/HomeAccessDialogs.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QScopeGuard>

namespace lumenvane {

// Only the settings selection is created here, because settingsNav() dereferences it without a
// check. Everything else waits for its accessor or for start(). The settings are held by reference
// and must outlive this object.
AppDelegate::AppDelegate(AppSettings& settings, const PlatformChoice& platform, QObject* parent)
    : QObject(parent), m_settings(settings), m_platform(platform), m_settingsNav(std::make_unique<SettingsNav>()) {}

// Defined here because the header only forward-declares the types its unique_ptr members hold, and
// destroying them needs the complete types.
AppDelegate::~AppDelegate() = default;

FreedesktopNotificationCenter& AppDelegate::notificationCenter() {
    if (!m_notificationCenter)
        m_notificationCenter = std::make_unique<FreedesktopNotificationCenter>(m_settings.defaults(), Clock::system());
    return *m_notificationCenter;
}

// One store of credentials for both its users here: the webhook is built with it and
// StorageNotices follows it.
CredentialStore& AppDelegate::credentials() {
    if (!m_credentials)
        m_credentials = FallbackCredentialStore::createStandard(&m_settings.defaults());
    return *m_credentials;
}

Notifier& AppDelegate::notifier() {
    if (!m_notifier)
        m_notifier =
            std::make_unique<Notifier>(m_settings, notificationCenter(), m_settings.defaults(), Clock::system(),
                                       [](const QUrl& url) { QDesktopServices::openUrl(url); });
    return *m_notifier;
}

// Building the store builds the notifier, and with it the notification center. The header declares
// these members in the same order, so destruction, which runs in reverse, removes the store before
// what it refers to.
UsageStore& AppDelegate::store() {
    if (!m_store)
        m_store = std::make_unique<UsageStore>(m_settings, notifier(), m_settings.defaults(), Clock::system());
    return *m_store;
}

WebhookController& AppDelegate::webhook() {
    if (!m_webhook)
        m_webhook = std::make_unique<WebhookController>(m_settings, store(), m_settings.defaults(), credentials(),
                                                        Clock::system());
    return *m_webhook;
}

HomeAccess& AppDelegate::homeAccess() {
    if (!m_homeAccess) {
        // The dialogs come first because HomeAccess gets a plain pointer to them; this object
        // keeps ownership of both.
        m_homeDialogs = std::make_unique<HomeAccessDialogs>();
        // Passed as a function, so each call reads the setting as it is at that moment.
        m_homeDialogs->setListedInTaskbar([this] { return m_settings.showInDock(); });
        m_homeAccess = std::make_unique<HomeAccess>(m_settings.defaults(), m_homeDialogs.get());
    }
    return *m_homeAccess;
}

LocalUsageReader& AppDelegate::localReader() {
    if (!m_localReader)
        m_localReader = std::make_unique<LocalUsageReader>(m_settings, store(), homeAccess(), Clock::system());
    return *m_localReader;
}

// Creating the refresher also creates the local reader, since the plan signal below needs it as
// receiver. The reader does not ask for the refresher in turn, so the two accessors cannot
// recurse.
ClaudeUsageRefresher& AppDelegate::claudeRefresher() {
    if (!m_claudeRefresher) {
        // Claude Code refreshed its cache: read Claude's files again.
        m_claudeRefresher = std::make_unique<ClaudeUsageRefresher>(m_settings, homeAccess(), [this] {
            // Tests the member instead of calling localReader(), so this callback never creates a
            // reader.
            if (m_localReader)
                m_localReader->refresh(true);
        });
        // The plan Claude Code reports reaches the usage shown, where its files name none.
        QObject::connect(m_claudeRefresher.get(), &ClaudeUsageRefresher::reportedPlanChanged, &localReader(),
                         &LocalUsageReader::setReportedPlan);
    }
    return *m_claudeRefresher;
}

// The order matters: the notifier is set up before the sources start, and the shell exists before
// launchWindows() marks launching as finished and lets waiting requests through.
void AppDelegate::start() {
    notifier().setUp();
    m_storageNotices = std::make_unique<StorageNotices>(m_settings.defaults(), notificationCenter());
    m_storageNotices->start();
    m_storageNotices->followCredentials(credentials());
    webhook().start();
    localReader().start();
    claudeRefresher().start();
    setUpShell();
    launchWindows();
}

void AppDelegate::setUpShell() {
    // Without a display there is no tray, panel or hot key to show.
    if (!hasWindows())
        return;
    // Must come first: followPanel() below dereferences m_appearance, which this creates.
    followAppearance();

    // A factory, so the panel's content is built only when the controller calls it, with the
    // actions and parent it passes in.
    const auto content = [this](const MenuActions& actions, QWidget* parent) -> QWidget* {
        return new MenuContentView(store(), m_settings, actions, parent);
    };
    m_statusItem = std::make_unique<StatusItemController>(store(), m_settings, menuActions(), content, Clock::system(),
                                                          &StatusItem::forNumber, m_platform.waylandSession);
    m_statusItem->followPanel(*m_appearance);
    // The QPointer turns null once this object is gone, so a late call does nothing.
    m_statusItem->onOpen = [self = QPointer<AppDelegate>(this)] {
        if (self)
            self->panelOpened();
    };

    // Ctrl+Alt+U. No facility delivers the key yet; chooseShortcuts() supplies one, and it needs
    // both this object and the status item to exist.
    m_hotKey = std::make_unique<HotKey>(Qt::Key_U, Qt::ControlModifier | Qt::AltModifier,
                                        [self = QPointer<AppDelegate>(this)] {
                                            if (self)
                                                self->togglePanel();
                                        });
    chooseShortcuts();
    // The first opening of the panel need not wait for its fonts.
    QTimer::singleShot(0, this, [] { MenuLayouts::loadFonts(); });
}

// Reached from the hot key and from a later launch's "toggle" action. Without a display there is
// no status item and nothing happens.
void AppDelegate::togglePanel() {
    if (m_statusItem)
        m_statusItem->toggle();
}

void AppDelegate::chooseShortcuts() {
    // The answer comes through a callback and may arrive after this method has returned, so the
    // code inside checks the members it uses or leaves that to useShortcuts().
    chooseShortcutBackend(m_platform, QDBusConnection::sessionBus(), this, [this](ShortcutBackend backend) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        switch (backend) {
        case ShortcutBackend::x11Grab:
            return useShortcuts(std::make_unique<X11GlobalShortcut>());
        case ShortcutBackend::kglobalaccel:
            useShortcuts(std::make_unique<KGlobalAccelShortcut>(
                bus, QStringLiteral("lumenvane"), QStringLiteral("Lumenvane"), QStringLiteral("Open the menu")));
            // On X11 KDE's service sees no key while the open panel holds the keyboard: the panel takes the
            // keys the service bound as the hot key's second press.
            if (!m_platform.waylandSession && m_hotKey && m_statusItem) {
                // Gives the panel the keys only while the service really holds them; in any other
                // state it passes none, so the panel drops keys it had before.
                const auto follow = [this] {
                    const ShortcutBinding binding = m_hotKey->binding();
                    m_statusItem->setHotKeyWhileOpen(binding.state == ShortcutBinding::State::bound ? binding.keys
                                                                                                    : std::nullopt);
                };
                connect(m_hotKey.get(), &HotKey::bindingChanged, this, follow);
                // Called once by hand because bindingChanged reports only later changes, while
                // useShortcuts() above may already have produced a binding.
                follow();
            }
            return;
        case ShortcutBackend::portal:
            return useShortcuts(std::make_unique<PortalGlobalShortcut>(bus, QStringLiteral("Open the Lumenvane menu")));
        case ShortcutBackend::gnomeCommand:
            return useShortcuts(std::make_unique<GnomeCommandShortcut>(bus, QCoreApplication::applicationFilePath()));
        case ShortcutBackend::command:
            // No facility at all: here the key press arrives as the "toggle" action handled in
            // listenTo().
            return useShortcuts(nullptr);
        }
    });
}

// Takes ownership of the facility; null is allowed and means none. The hot key keeps only a plain
// pointer, which is why m_shortcuts is declared before m_hotKey and so destroyed after it.
void AppDelegate::useShortcuts(std::unique_ptr<GlobalShortcut> shortcuts) {
    if (!m_hotKey)
        return;
    // The old registration goes before the facility that holds it.
    m_hotKey->useShortcuts(shortcuts.get());
    m_shortcuts = std::move(shortcuts);
}

void AppDelegate::followAppearance() {
    m_appearance = std::make_unique<DesktopAppearance>(QDBusConnection::sessionBus());
    // The follower is attached before start(), so it is already in place for whatever start()
    // reports.
    m_appearanceFollower = std::make_unique<AppearanceFollower>(*m_appearance);
    m_appearance->start();
}

MenuActions AppDelegate::menuActions() {
    // The actions are copied into the panel and may be called late, so those that use this object
    // check it first. Quit goes straight to the application and needs no check.
    const QPointer<AppDelegate> self(this);
    MenuActions actions;
    actions.refresh = [self] {
        if (!self)
            return;
        // Stamped before the tick, which may change nothing.
        self->store().setLastCheck(Clock::system().now());
        self->store().tick();
        self->readSources();
    };
    actions.openUsage = [self] {
        if (self)
            self->openUsagePages();
    };
    actions.openSettings = [self] {
        if (self)
            self->openSettings();
    };
    actions.connect = [self] {
        if (self)
            self->openOnboarding();
    };
    actions.quit = [] { QCoreApplication::quit(); };
    return actions;
}

// Unlike the refresh action, opening the panel leaves the last-check time alone.
void AppDelegate::panelOpened() {
    store().tick();
    if (m_settings.refreshOnOpen())
        readSources();
}

void AppDelegate::readSources() {
    localReader().refresh(false);
    claudeRefresher().askIfDue(60);
}

void AppDelegate::openUsagePages() {
    for (const QUrl& url : Links::usagePages(m_settings.enabledProviders()))
        QDesktopServices::openUrl(url);
}

// ---- Windows ----

bool AppDelegate::hasWindows() const {
    // The offscreen and minimal platforms run without a display: nothing could be shown.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void AppDelegate::launchWindows() {
    // Set before the display check: otherwise, on a platform without windows, whenLaunched() would
    // queue itself again forever.
    m_launched = true;
    if (!hasWindows())
        return;
    // The value arrives before every observer has seen it: read the setting again on the next turn.
    connect(&m_settings, &AppSettings::showInDockChanged, this,
            [this] { QTimer::singleShot(0, this, &AppDelegate::applyTaskbarPresence); });
    // Onboarding also returns for a user who has finished it when no home folder is known.
    if (!m_settings.onboardingDone() || homeAccess().home().isEmpty())
        openOnboarding();
}

// Runs the request at once after launching; before that it queues itself again on each turn of the
// event loop until m_launched is set. The timer is tied to this object, so a waiting request is
// dropped if the object is destroyed.
void AppDelegate::whenLaunched(std::function<void()> request) {
    if (m_launched) {
        request();
        return;
    }
    // Launching is already queued (main queues it before the loop runs): this runs after it.
    QTimer::singleShot(0, this, [this, request = std::move(request)] { whenLaunched(request); });
}

void AppDelegate::listenTo(SingleInstance& instance) {
    connect(&instance, &SingleInstance::activateRequested, this, [this] { whenLaunched([this] { activate(); }); });
    // Only "settings" and "toggle" are acted on; other action names are ignored.
    connect(&instance, &SingleInstance::actionRequested, this, [this](const QString& action) {
        if (action == QLatin1String("settings"))
            whenLaunched([this] { openSettings(); });
        else if (action == QLatin1String("toggle"))
            whenLaunched([this] { togglePanel(); });
    });
}

// Windows not built yet are skipped; they read the same setting when they are created.
void AppDelegate::applyTaskbarPresence() {
    for (AppWindow* window : {m_settingsWindow.get(), m_onboardingWindow.get()})
        if (window)
            window->setListedInTaskbar(m_settings.showInDock());
}

void AppDelegate::closePanel() {
    if (m_statusItem)
        m_statusItem->close();
}

void AppDelegate::openSettings(std::optional<SettingsPane> pane) {
    closePanel();
    if (!hasWindows())
        return;
    // The selection is changed before the window is built or raised, so it comes up on the
    // requested pane.
    if (pane)
        m_settingsNav->setSelection(*pane);
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<AppWindow>(buildSettingsView(), QStringLiteral("Settings"));
        // After centring: a saved position replaces the centred one.
        m_settingsWindow->rememberPosition(m_settings.defaults(), QStringLiteral("LumenvaneSettings"));
        m_settingsWindow->setListedInTaskbar(m_settings.showInDock());
    }
    m_settingsWindow->bringToFront();
}

// The context carries plain pointers to objects owned here, which is why the window members are
// declared last and destroyed first. The accessors create any service still missing, but hotKey is
// null until setUpShell() has run.
QWidget* AppDelegate::buildSettingsView() {
    if (!m_loginItem)
        m_loginItem = std::make_unique<XdgAutostartLoginItem>();
    PaneContext context;
    context.settings = &m_settings;
    context.store = &store();
    context.webhook = &webhook();
    context.notifier = &notifier();
    context.refresher = &claudeRefresher();
    context.homeAccess = &homeAccess();
    context.loginItem = m_loginItem.get();
    context.hotKey = m_hotKey.get();
    context.platform = &m_platform;
    return new SettingsView(*m_settingsNav, context);
}

void AppDelegate::openOnboarding() {
    closePanel();
    if (!hasWindows())
        return;
    if (!m_onboardingWindow) {
        const QPointer<AppDelegate> self(this);
        auto* view = new OnboardingView(m_settings, store(), homeAccess(), [self] {
            if (self)
                self->continueOnboarding();
        });
        m_onboardingWindow = std::make_unique<AppWindow>(view, QStringLiteral("Welcome to Lumenvane"));
        m_onboardingWindow->setListedInTaskbar(m_settings.showInDock());
    }
    m_onboardingWindow->bringToFront();
}

// Called from the view inside the onboarding window, so the window is closed but kept: deleting it
// here would destroy the view in the middle of its own call.
void AppDelegate::continueOnboarding() {
    m_settings.setOnboardingDone(true);
    if (m_onboardingWindow)
        m_onboardingWindow->close();
    localReader().refresh(false);
}

void AppDelegate::activate() {
    QList<AppWindow*> visible;
    // A minimized window does not count as visible. With only a minimized onboarding window, the
    // list stays empty and settings opens; with onboarding on screen, that comes forward and
    // settings stays as it is.
    for (AppWindow* window : {m_settingsWindow.get(), m_onboardingWindow.get()})
        if (window && window->isVisible() && !window->isMinimized())
            visible.append(window);
    if (visible.isEmpty()) {
        openSettings();
        return;
    }
    // Opening a running application brings it forward.
    for (AppWindow* window : std::as_const(visible))
        window->bringToFront();
}

void AppDelegate::shutdown() {
    // Last: the services above may still have changed something. What cannot be written then is lost.
    const auto flush = qScopeGuard([this] {
        // StorageNotices exists only once start() has run; when quitting earlier, the settings are
        // flushed directly.
        if (m_storageNotices)
            m_storageNotices->saveAtQuit();
        else
            m_settings.defaults().flush();
    });
    // The members are tested instead of calling the accessors, which would create services just to
    // stop them.
    if (m_webhook)
        m_webhook->stop();
    if (m_claudeRefresher)
        m_claudeRefresher->stop();
}

} // namespace lumenvane
