#include "ui/settings/PaneFactory.h"

#include "ui/settings/AccountsPane.h"
#include "ui/settings/GeneralPane.h"

#include <QWidget>

namespace lumenvane {

QWidget* makePane(SettingsPane pane, const PaneContext& context, QWidget* parent) {
    QWidget* view = nullptr;
    switch (pane) {
    case SettingsPane::general:
        view = new GeneralPane(context, parent);
        break;
    case SettingsPane::accounts:
        view = new AccountsPane(context, parent);
        break;
    case SettingsPane::menuBar:
    case SettingsPane::menu:
    case SettingsPane::notifications:
    case SettingsPane::privacy:
    case SettingsPane::help:
    case SettingsPane::about:
        break;
    }
    if (!view)
        view = new QWidget(parent);
    view->setParent(parent);
    view->setObjectName(rawValue(pane));
    return view;
}

} // namespace lumenvane
