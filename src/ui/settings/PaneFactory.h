#pragma once

#include "ui/settings/PaneContext.h"
#include "ui/settings/SettingsPane.h"

class QWidget;

namespace lumenvane {

// A new view of the pane, built from the shared objects. The settings window builds one each time a
// pane is selected, so the pane's transient state (text being edited, a "Copied" mark, an open
// confirmation) starts afresh. A pane that is not built yet is an empty widget.
QWidget* makePane(SettingsPane pane, const PaneContext& context, QWidget* parent = nullptr);

} // namespace lumenvane
