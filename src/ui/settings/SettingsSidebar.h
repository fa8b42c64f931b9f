#pragma once

#include "ui/settings/SettingsPane.h"

#include <QWidget>

class QAbstractButton;

namespace lumenvane {

class SettingsNav;

// The settings window's left column: one row per pane, the selected one filled with the accent
// colour; a click selects its pane in `nav`. Privacy, Help and About stand apart after a gap.
class SettingsSidebar : public QWidget {
    Q_OBJECT

public:
    explicit SettingsSidebar(SettingsNav& nav, QWidget* parent = nullptr);

    QAbstractButton* button(SettingsPane pane) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void select(SettingsPane pane);

    QList<QAbstractButton*> m_buttons;
};

} // namespace lumenvane
