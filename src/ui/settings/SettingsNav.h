#pragma once

#include "ui/settings/SettingsPane.h"

#include <QObject>

namespace lumenvane {

// Which pane the settings window shows. Lives as long as the application, so reopening the window
// shows the pane last chosen; it is not persisted, so every launch starts on General.
class SettingsNav : public QObject {
    Q_OBJECT

public:
    explicit SettingsNav(QObject* parent = nullptr) : QObject(parent) {}

    SettingsPane selection() const { return m_selection; }
    // Announces every assignment, also of the pane already selected.
    void setSelection(SettingsPane pane) {
        m_selection = pane;
        emit selectionChanged(pane);
    }

signals:
    void selectionChanged(lumenvane::SettingsPane pane);

private:
    SettingsPane m_selection = SettingsPane::general;
};

} // namespace lumenvane
