/*
 * Keeps the acknowledgement as one flag: mark() raises it, a single-shot timer lowers it, and
 * buttons tied by follow() retitle themselves on changed().
 */
#include "ui/settings/CopiedMark.h"

#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsStyle.h"

#include <QTimer>

namespace lumenvane {

void CopiedMark::mark() {
    set(true);
    auto* reset = new QTimer(this);
    reset->setObjectName(QStringLiteral("copiedReset"));
    reset->setSingleShot(true);
    reset->setInterval(SettingsStyle::kCopiedMs);
    connect(reset, &QTimer::timeout, this, [this, reset] {
        set(false);
        reset->deleteLater();
    });
    reset->start();
}

void CopiedMark::follow(PushButton* button, const QString& idle) {
    button->setReservedTitles({idle, QStringLiteral("Copied")});
    button->setTitle(text(idle));
    // The button is the connection's context, so the captured pointer isn't used after the button
    // is destroyed.
    connect(this, &CopiedMark::changed, button, [this, button, idle] { button->setTitle(text(idle)); });
}

void CopiedMark::set(bool on) {
    // A second mark, or a reset finding the flag already off, emits nothing.
    if (m_on == on)
        return;
    m_on = on;
    emit changed(on);
}

} // namespace lumenvane
