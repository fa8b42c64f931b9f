#pragma once

#include <QObject>

namespace lumenvane {

class PushButton;

// The short "Copied" acknowledgement of a copy button. mark() turns it on and schedules its own reset
// SettingsStyle::kCopiedMs later; resets are never cancelled, so after two marks the first reset ends
// it. The resets are child timers (object name "copiedReset"): when the owner goes away before one
// falls due, it goes with it and does nothing.
//
//   auto* mark = new CopiedMark(this);
//   mark->follow(button);
//   ... copyPlainText(text); mark->mark();
class CopiedMark : public QObject {
    Q_OBJECT

public:
    explicit CopiedMark(QObject* parent = nullptr) : QObject(parent) {}

    bool isOn() const { return m_on; }
    void mark();

    // "Copied" while on, else `idle`.
    QString text(const QString& idle = QStringLiteral("Copy")) const { return m_on ? QStringLiteral("Copied") : idle; }
    // Titles the button after the mark from now on, at the width of the wider title, so that "Copied"
    // moves nothing beside the button.
    void follow(PushButton* button, const QString& idle = QStringLiteral("Copy"));

signals:
    void changed(bool on);

private:
    void set(bool on);

    bool m_on = false;
};

} // namespace lumenvane
