/*
 * Lays out one settings row from left to right: badge, text column, trailing control. The
 * constructor creates the badge and the sub text even when they are empty, and the setters only
 * show or hide them, so later changes need no new widgets. Each setter that changes a text also
 * runs updateAccessibleTexts(), which keeps the row and its described control in step for screen
 * readers. The separator flag drives both the margins and the painting, and the faded flag is read
 * back by child widgets through drawsDisabled().
 */
#include "ui/settings/SettingsRow.h"

#include "ui/components/AccountBadge.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/ToneLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>

namespace lumenvane {

namespace {

constexpr int kMinHeight = 38;
constexpr int kSpacing = 12;
constexpr int kColumnPadding = 7;
constexpr qreal kBadgeSize = 20;

// Compares the text with each provider's own badge letter, so the letters are defined in
// AccountBadge alone. An empty or longer text matches no single letter and gives nullopt.
std::optional<Provider> badgeProvider(const QString& mono) {
    for (Provider p : {Provider::claude, Provider::chatgpt}) {
        if (mono == AccountBadge::letter(p))
            return p;
    }
    return std::nullopt;
}

// The provider's badge in its brand colour.
class BadgeView final : public QWidget {
public:
    explicit BadgeView(QWidget* parent) : QWidget(parent) {
        setFixedSize(int(kBadgeSize), int(kBadgeSize));
        // Mouse events pass through the badge to the row beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    Provider provider = Provider::claude;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AccountBadge badge{provider, kBadgeSize, 5, 10, false};
        badge.paint(painter, QRectF(rect()), QColor());
    }
};

} // namespace

SettingsRow::SettingsRow(const QString& label, const QString& sub, const QString& mono, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent) {
    setFont(Shapes::systemFont(13, QFont::Normal));
    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(kSpacing);

    m_badge = new BadgeView(this);
    m_layout->addWidget(m_badge, 0, Qt::AlignVCenter);

    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, kColumnPadding, 0, kColumnPadding);
    column->setSpacing(1);
    m_label = new ToneLabel(label, 13, QFont::Normal, TextTone::primary, m_column);
    m_sub = new ToneLabel(sub, 11, QFont::Normal, TextTone::muted, m_column);
    m_sub->setWordWrap(true);
    m_label->setWordWrap(true);
    column->addWidget(m_label);
    column->addWidget(m_sub);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout->addWidget(m_column, 1, Qt::AlignVCenter);

    // The labels already hold these texts. The setters run again for their side effects:
    // accessible texts, and hiding an empty sub text. Both labels must exist by now, because
    // updateAccessibleTexts() reads the two of them.
    setLabel(label);
    setSub(sub);
    setMono(mono);
    if (trailing)
        setTrailing(trailing);
    // Called directly because m_separator starts as true, so setSeparatorVisible(true) would
    // return early without setting the margins.
    updateMargins();
}

QString SettingsRow::label() const {
    return m_label->text();
}

void SettingsRow::setLabel(const QString& label) {
    m_label->setText(label);
    updateAccessibleTexts();
}

QString SettingsRow::sub() const {
    return m_sub->text();
}

void SettingsRow::setSub(const QString& sub) {
    m_sub->setText(sub);
    // A hidden widget takes no room in the layout, so a row without sub text has its label centred
    // alone.
    m_sub->setVisible(!sub.isEmpty());
    updateAccessibleTexts();
}

void SettingsRow::setDescribedControl(QWidget* control) {
    m_described = control;
    updateAccessibleTexts();
}

void SettingsRow::setAccessibleValue(const QString& value) {
    m_accessibleValue = value;
    updateAccessibleTexts();
}

// Rebuilds everything from the current label, sub text and value, so the setters can be called in
// any order.
void SettingsRow::updateAccessibleTexts() {
    const QString label = m_label->text();
    const QString sub = m_sub->text();
    setAccessibleName(label);
    QStringList description;
    // Empty parts are left out, so no stray separator is read. The value "Off" with the sub text
    // "Needs a restart" gives "Off. Needs a restart"; without a value only the sub text remains.
    for (const QString& part : {m_accessibleValue, sub}) {
        if (!part.isEmpty())
            description.append(part);
    }
    setAccessibleDescription(description.join(QStringLiteral(". ")));
    if (m_described) {
        m_described->setAccessibleName(label);
        m_described->setAccessibleDescription(sub);
    }
}

void SettingsRow::setMono(const QString& mono) {
    m_mono = mono;
    const auto provider = badgeProvider(mono);
    // The cast holds because the constructor makes m_badge a BadgeView and nothing reassigns it.
    // For an unknown text the old provider stays stored, but the badge is hidden.
    if (provider)
        static_cast<BadgeView*>(m_badge)->provider = *provider;
    m_badge->setVisible(provider.has_value());
    m_badge->update();
}

bool SettingsRow::hasBadge() const {
    return badgeProvider(m_mono).has_value();
}

void SettingsRow::setTrailing(QWidget* trailing) {
    // The old control is deleted at once, not later, so this must not be called from one of that
    // control's own signal handlers.
    if (m_trailing) {
        m_layout->removeWidget(m_trailing);
        delete m_trailing;
    }
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        m_layout->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing->show();
    }
}

void SettingsRow::setSeparatorVisible(bool visible) {
    if (m_separator == visible)
        return;
    m_separator = visible;
    updateMargins();
    update();
}

void SettingsRow::setFaded(bool faded) {
    // Set before setEnabled(), which sends EnabledChange to the children straight away: a
    // ToneLabel then calls drawsDisabled(), which must already see the new flag.
    m_faded = faded;
    setEnabled(!faded);
    if (faded) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(SettingsStyle::kFadedOpacity);
        // The widget takes ownership of the effect and deletes the one it had before, so repeated
        // calls don't pile up effects.
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

bool SettingsRow::drawsDisabled(const QWidget* widget) {
    if (widget->isEnabled())
        return false;
    // Walks from the widget itself up to its window and stops there, so a faded row in another
    // window has no influence.
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (const auto* row = qobject_cast<const SettingsRow*>(w); row && row->isFaded())
            return false;
    }
    return true;
}

void SettingsRow::updateMargins() {
    // The separator gets a pixel of its own above the content: the minimum height is 39 with it
    // and 38 without, so the content keeps the same room either way.
    const int top = m_separator ? 1 : 0;
    m_layout->setContentsMargins(0, top, 0, 0);
    setMinimumHeight(kMinHeight + top);
}

void SettingsRow::paintEvent(QPaintEvent*) {
    if (!m_separator)
        return;
    QPainter painter(this);
    // Fills the top pixel that updateMargins() keeps free.
    painter.fillRect(QRectF(0, 0, width(), 1), SettingsStyle::hairLine(Palette::fromPalette(palette()).dark));
}

void SettingsRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

} // namespace lumenvane
