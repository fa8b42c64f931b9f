/*
 * Turns a pane identifier into a newly built widget. Where a pane takes references, its case first
 * checks the context pointers it is about to dereference; if one is null, no pane is built and a
 * plain widget stands in. Whatever was made then gets its parent and its object name in one place,
 * so the caller receives a non-null view on every path.
 */
#include "ui/settings/PaneFactory.h"

#include "ui/settings/panes/AccountsPane.h"
#include "ui/settings/panes/GeneralPane.h"
#include "ui/settings/panes/AboutPane.h"
#include "ui/settings/panes/HelpPane.h"
#include "ui/settings/panes/TrayPane.h"
#include "ui/settings/panes/MenuPane.h"
#include "ui/settings/panes/NotificationsPane.h"
#include "ui/settings/panes/PrivacyPane.h"

#include <QWidget>

namespace lumenvane {

QWidget* makePane(SettingsPane pane, const PaneContext& context, QWidget* parent) {
    QWidget* view = nullptr;
    switch (pane) {
    case SettingsPane::general:
        // This pane and the accounts pane get the whole context, null pointers included, so
        // nothing is checked here.
        view = new GeneralPane(context, parent);
        break;
    case SettingsPane::accounts:
        view = new AccountsPane(context, parent);
        break;
    case SettingsPane::menuBar:
        if (context.settings && context.store)
            view = new TrayPane(*context.settings, *context.store, parent);
        break;
    case SettingsPane::menu:
        if (context.settings)
            view = new MenuPane(*context.settings, parent);
        break;
    case SettingsPane::notifications:
        if (context.settings && context.notifier)
            view = new NotificationsPane(*context.settings, *context.notifier, parent);
        break;
    case SettingsPane::privacy:
        if (context.settings && context.store && context.webhook && context.homeAccess && context.notifier)
            view = new PrivacyPane(*context.settings, *context.store, *context.webhook, *context.homeAccess,
                                   *context.notifier, parent);
        break;
    case SettingsPane::help:
        if (context.settings && context.store && context.webhook && context.homeAccess && context.refresher)
            view = new HelpPane(*context.settings, *context.store, *context.webhook, *context.homeAccess,
                                *context.refresher, parent);
        break;
    case SettingsPane::about:
        view = new AboutPane(parent);
        break;
    }
    // Reached with null when a pointer was missing, for example settings given but no store for
    // the tray pane, and for a value that matches no case.
    if (!view)
        view = new QWidget(parent);
    // Setting the same parent again changes nothing; this matters only if a constructor did not
    // pass it on.
    view->setParent(parent);
    view->setObjectName(rawValue(pane));
    return view;
}

} // namespace lumenvane
