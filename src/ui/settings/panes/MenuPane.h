#pragma once

#include <QWidget>

namespace lumenvane {

class AppSettings;
class PopupRow;
class SettingsRow;

// The "Menu" pane: what the drop-down panel shows, and how low values are coloured.
class MenuPane : public QWidget {
    Q_OBJECT
public:
    explicit MenuPane(AppSettings& settings, QWidget* parent = nullptr);

    PopupRow* lowBelowRow() const { return m_lowBelow; }
    SettingsRow* lowColorRow() const { return m_lowColor; }

private:
    PopupRow* m_lowBelow = nullptr;
    SettingsRow* m_lowColor = nullptr;
};

} // namespace lumenvane
