#include "ui/settings/PaneFactory.h"

#include <QWidget>

namespace lumenvane {

QWidget* makePane(SettingsPane pane, const PaneContext& context, QWidget* parent) {
    Q_UNUSED(context);
    QWidget* view = nullptr;
    switch (pane) {
    case SettingsPane::general:
    case SettingsPane::accounts:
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
