/*
 * Stacks a heading, a box of rows and a note, and decides which rows carry a separator line. The
 * box's layout is the one record of the rows and their order. The group also filters its rows'
 * events, so that adding, showing or hiding a row leads to the same pass over the separators.
 */
#include "ui/settings/SettingsGroup.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/settings/SettingsRow.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/ToneLabel.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

constexpr int kGap = 7;
constexpr int kTextInset = 4;
constexpr int kBoxInset = 12;
constexpr qreal kBoxRadius = 10;

// The rounded box behind the rows.
class GroupBox final : public QWidget {
public:
    explicit GroupBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = Palette::fromPalette(palette()).dark;
        painter.fillPath(Shapes::roundedRect(QRectF(rect()), kBoxRadius, Shapes::deviceScale(painter)),
                         SettingsStyle::groupFill(dark));
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            update();
    }
};

} // namespace

SettingsGroup::SettingsGroup(const QString& title, const QString& note, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);

    m_title = new ToneLabel(QString(), 13, QFont::DemiBold, TextTone::primary, this);
    m_title->setContentsMargins(kTextInset, 0, kTextInset, 0);
    layout->addWidget(m_title);

    m_box = new GroupBox(this);
    m_rowsLayout = new QVBoxLayout(m_box);
    m_rowsLayout->setContentsMargins(kBoxInset, 0, kBoxInset, 0);
    m_rowsLayout->setSpacing(0);
    layout->addWidget(m_box);

    m_note = new ToneLabel(QString(), 11, QFont::Normal, TextTone::muted, this);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(kTextInset, 0, kTextInset, 0);
    layout->addWidget(m_note);

    // Going through the setters hides an empty heading or note from the start and sets the
    // accessible name.
    setTitle(title);
    setNote(note);
}

QString SettingsGroup::title() const {
    return m_title->text();
}

void SettingsGroup::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    // A screen reader names the group of rows by its heading.
    setAccessibleName(title);
}

QString SettingsGroup::note() const {
    return m_note->text();
}

void SettingsGroup::setNote(const QString& note) {
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

void SettingsGroup::addRow(QWidget* row) {
    row->setParent(m_box);
    m_rowsLayout->addWidget(row);
    // Show and hide events are delivered to the row itself, so the group has to listen there.
    row->installEventFilter(this);
    updateSeparators();
}

QList<QWidget*> SettingsGroup::rows() const {
    QList<QWidget*> rows;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        // A layout item that holds no widget, such as a spacer, gives null here and is passed
        // over.
        if (QWidget* row = m_rowsLayout->itemAt(i)->widget())
            rows.append(row);
    }
    return rows;
}

bool SettingsGroup::eventFilter(QObject* watched, QEvent* event) {
    // These two events report a row being shown or hidden explicitly, even while the window is
    // closed.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        updateSeparators();
    // The base class returns false, so the row still handles the event itself.
    return QWidget::eventFilter(watched, event);
}

void SettingsGroup::updateSeparators() {
    // With rows A, B and C and A hidden, B counts as first and has no line, while C has one. Once
    // A is shown again, B gets its line back.
    bool first = true;
    for (QWidget* row : rows()) {
        // isVisible would be false for each row until the window is on screen; isHidden tells only
        // whether the row itself is hidden.
        if (row->isHidden())
            continue;
        // A plain widget has no separator to set, but it still counts as the first row for those
        // after it.
        if (auto* settingsRow = qobject_cast<SettingsRow*>(row))
            settingsRow->setSeparatorVisible(!first);
        first = false;
    }
}

} // namespace lumenvane
