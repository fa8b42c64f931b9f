// Time to build the settings window's content and show it on the General pane, as the first open of
// the window does, and to switch from one pane to another. Each sample ends with the view painted
// once into an image at scale 2, so layout and painting are part of it. Targets: opening under
// 100 ms, switching under 30 ms (medians).

#include "Targets.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "platform/XdgAutostartLoginItem.h"
#include "services/Notifier.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"
#include "ui/components/AppearancePalette.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsView.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryNotificationCenter.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace lumenvane;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in the order they were recorded. It
// needs at least one sample: with none, the even branch would index before the start. The 31 opens
// give the element at index 15, while ten samples for a pane give the mean of those at 4 and 5.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// Pending events are delivered first, so that posted layout work is done before the size is read.
// The image has twice the view's width and height in pixels, and the ratio of 2 keeps drawing in
// the view's own coordinates. Callers time this whole function, event handling included.
void paint(QWidget& view) {
    QCoreApplication::processEvents();
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
}

// Reads nanoseconds because elapsed() gives whole milliseconds: 1,250,000 ns becomes 1.25.
double millis(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, whose constructor picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setPalette(appearancePalette(true));

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    HomeAccess::setRealHomeOverride(dir.path());
    ManualClock clock;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    AppSettings settings(defaults, clock);
    settings.setEnabledClaude(true);
    SilentUsageNotifications silent;
    UsageStore store(settings, silent, defaults, clock);
    InMemoryCredentialStore credentials;
    WebhookController webhook(settings, store, defaults, credentials, clock);
    InMemoryNotificationCenter center;
    Notifier notifier(settings, center, defaults, clock);
    HomeAccess access(defaults);
    ClaudeUsageRefresher refresher(
        settings, access, [] {}, clock, ClaudeUsageRefresher::Timings{});
    XdgAutostartLoginItem loginItem(dir.filePath(QStringLiteral("autostart/lumenvane.desktop")),
                                    QStringLiteral("/usr/bin/lumenvane"));
    // Holds bare pointers to the locals above, which are declared before every view and so outlive
    // them.
    const PaneContext context{&settings, &store, &webhook, &notifier, &refresher, &access, &loginItem};

    constexpr int kOpens = 31;
    std::vector<double> opens;
    for (int i = 0; i < kOpens; ++i) {
        // A new nav for each open keeps one sample's selection out of the next. Being declared
        // before the view, it is also destroyed after it, and that teardown falls outside the
        // timed part.
        SettingsNav nav;
        QElapsedTimer timer;
        timer.start();
        auto view = std::make_unique<SettingsView>(nav, context);
        view->show();
        paint(*view);
        opens.push_back(millis(timer));
    }

    SettingsNav nav;
    SettingsView view(nav, context);
    view.show();
    paint(view);
    std::vector<double> switches;
    std::vector<std::pair<SettingsPane, std::vector<double>>> perPane;
    for (SettingsPane pane : allSettingsPanes)
        perPane.push_back({pane, {}});
    for (int round = 0; round < 10; ++round) {
        for (auto& [pane, samples] : perPane) {
            // From General to the pane, so each sample builds the pane afresh.
            if (pane == SettingsPane::general)
                nav.setSelection(SettingsPane::about);
            else
                nav.setSelection(SettingsPane::general);
            // Finishes the starting pane's events and painting before the clock starts, so they
            // are not charged to the switch.
            paint(view);
            QElapsedTimer timer;
            timer.start();
            nav.setSelection(pane);
            paint(view);
            samples.push_back(millis(timer));
            // The same sample goes into both lists: the pooled one is judged against the target,
            // the pane's own is only printed.
            switches.push_back(samples.back());
        }
    }

    const double open = median(opens);
    const double change = median(switches);
    std::printf("%-28s %10s %10s\n", "", "median ms", "target ms");
    // The unrounded median is compared, so 99.996 prints as 100.00 and still meets the target.
    std::printf("%-28s %10.2f %10d  %s\n", "open on General", open, 100, bench::verdict(open < 100));
    std::printf("%-28s %10.2f %10d  %s\n", "switch panes", change, 30, bench::verdict(change < 30));
    for (const auto& [pane, samples] : perPane)
        std::printf("  switch to %-17s %10.2f\n", qPrintable(rawValue(pane)), median(samples));
    HomeAccess::setRealHomeOverride(std::nullopt);
    return bench::result();
}
