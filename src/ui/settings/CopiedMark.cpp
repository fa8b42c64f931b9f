#include "ui/settings/CopiedMark.h"

#include "ui/settings/SettingsStyle.h"

#include <QTimer>

namespace lumenvane {

void CopiedMark::mark() {
    set(true);
    auto* reset = new QTimer(this);
    reset->setObjectName(QStringLiteral("copiedReset"));
    reset->setSingleShot(true);
    reset->setInterval(SettingsStyle::copiedMs);
    connect(reset, &QTimer::timeout, this, [this, reset] {
        set(false);
        reset->deleteLater();
    });
    reset->start();
}

void CopiedMark::set(bool on) {
    if (m_on == on)
        return;
    m_on = on;
    emit changed(on);
}

} // namespace lumenvane
