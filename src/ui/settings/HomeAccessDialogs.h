#pragma once

#include "sources/HomeAccessPrompter.h"

#include <QPointer>
#include <QWidget>

namespace lumenvane {

// The home-folder chooser and its alerts as modal Qt dialogs.
class HomeAccessDialogs final : public HomeAccessPrompter {
public:
    explicit HomeAccessDialogs(QWidget* parent = nullptr) : m_parent(parent) {}

    std::optional<QString> chooseFolder(const QString& start, const QString& prompt, const QString& message) override;
    void showAlert(const QString& title, const QString& text) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace lumenvane
