/*
 * Draws and runs the page where the user turns providers on and grants access to the home folder.
 * Changes in the settings, the store or the access lead to refresh, which sets the buttons' texts
 * and states and calls relayout; that places the buttons and records frames, into which paintEvent
 * later draws the texts and boxes. Buttons are child widgets, the rest is painted. Both passes
 * build the same Paragraph values from the same state, so a font, text, width or gap changed in
 * one must be changed in the other.
 */
#include "ui/onboarding/OnboardingView.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "sources/HomeAccess.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsStyle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace lumenvane {

namespace {

constexpr qreal kSide = 32;       // the page's left and right margin
constexpr qreal kCardRadius = 10; // cards and the access box

const QString kTitle = QStringLiteral("Which accounts should it track?");
const QString kSubtitle = QStringLiteral("Shows saved usage limits. Chats and prompts are not displayed or sent.");
// The access box shows this pair of texts while the home folder is empty and the granted pair
// afterwards. accessTitle picks the title; relayout and paintEvent pick the body by the same test.
const QString kAskTitle = QStringLiteral("Allow Lumenvane to read their usage");
const QString kAskBody = QStringLiteral(
    "Claude Code and Codex keep their usage in your home folder. Choose your home folder to allow usage access. "
    "Lumenvane uses usage and account metadata and does not write to your usage files.");
const QString kGrantedTitle = QStringLiteral("Reading Claude Code and Codex on this computer");
const QString kGrantedBody =
    QStringLiteral("Other tools can send usage to the webhook in Settings \u203a Accounts \u203a Advanced.");
const QString kFooter = QStringLiteral("You can change this later in Settings.");

// Any provider other than claude gets the second name, so a further provider would need its own
// case here.
QString sourceName(Provider provider) {
    return provider == Provider::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
}

QFont titleFont() {
    QFont font = Shapes::systemFont(22, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return font;
}

// A paragraph wrapped at word boundaries into `width`; `leading` is extra space between its lines.
struct Paragraph {
    QString text;
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft;
    qreal leading = 0;

    // Lays the text out; returns its height. The last two words of a longer text stay together, so
    // a wrap never leaves one word alone on the last line ("Code" of "from Claude Code"), and a line
    // never starts with the "›" of a path.
    qreal layout(QTextLayout& layout, qreal width) const {
        QString shown = text;
        const qsizetype lastSpace = shown.lastIndexOf(u' ');
        // "Turn it on to track it." has five spaces, so "track it." is glued together. A text with
        // a single space, such as "Claude Code", may still break there, since gluing it would
        // leave no place to wrap. The test also keeps the index valid when there is no space at
        // all.
        if (shown.count(u' ') >= 2)
            shown[lastSpace] = QChar::Nbsp;
        // In "Settings › Accounts › Advanced." this glues each sign to the word before it; the
        // step above has already glued "Advanced." to the last sign.
        shown.replace(QStringLiteral(" \u203A"), QStringLiteral("\u00A0\u203A"));
        layout.setText(shown);
        layout.setFont(font);
        // The alignment works inside the full line width, so callers of draw pass the left edge of
        // the column even for centred text.
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Still 0 on the first line, so leading goes between lines only, not above or below
            // the paragraph.
            if (y > 0)
                y += leading;
            // The width must be set before the height is read, because it decides which words, and
            // so which fonts, the line holds.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // Rounded up so that the following item never overlaps the text: two lines of 15.2 with a
        // leading of 1 make 31.4 and return 32.
        return std::ceil(y);
    }
    // Runs the same layout as draw on a throwaway object, so measured and drawn heights agree for
    // the same width.
    qreal height(qreal width) const {
        QTextLayout scratch;
        return layout(scratch, width);
    }
    void draw(QPainter& painter, const QPointF& topLeft, qreal width, const QColor& color) const {
        QTextLayout textLayout;
        layout(textLayout, width);
        painter.setPen(color);
        textLayout.draw(&painter, topLeft);
    }
};

Paragraph cardName(Provider provider) {
    return {name(provider), Shapes::systemFont(14, QFont::DemiBold)};
}

Paragraph cardDetail(const QString& text) {
    return {text, Shapes::systemFont(12, QFont::Normal), Qt::AlignLeft, 1};
}

} // namespace

// The settings, store and access objects are kept by reference and read on each repaint, so they
// must outlive the view.
OnboardingView::OnboardingView(AppSettings& settings, UsageStore& store, HomeAccess& access,
                               std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_access(access), m_onContinue(std::move(onContinue)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setAccessibleName(kTitle);

    for (const Provider provider : allProviders()) {
        auto* button = new PushButton(QString(), RowButtonRole::normal, PushButton::Size::regular, this);
        connect(button, &QAbstractButton::clicked, this, [this, provider] { toggle(provider); });
        // The provider's numeric value is the index here and in m_cards and m_cardTexts, so each
        // value needs a slot in all three.
        m_cardButtons[size_t(provider)] = button;
    }
    m_allowButton =
        new PushButton(QStringLiteral("Allow Access\u2026"), RowButtonRole::primary, PushButton::Size::small, this);
    connect(m_allowButton, &QAbstractButton::clicked, this, [this] { m_access.requestAccess(); });
    m_continueButton =
        new PushButton(QStringLiteral("Continue"), RowButtonRole::primary, PushButton::Size::regular, this);
    connect(m_continueButton, &QAbstractButton::clicked, this, [this] {
        if (m_onContinue)
            m_onContinue();
    });
    // Tab order follows the page from top to bottom.
    setTabOrder(m_cardButtons[0], m_cardButtons[1]);
    // The allow button keeps its place in the chain while it is hidden; Tab then moves on to
    // Continue.
    setTabOrder(m_cardButtons[1], m_allowButton);
    setTabOrder(m_allowButton, m_continueButton);

    connect(&m_settings, &AppSettings::enabledClaudeChanged, this, &OnboardingView::refresh);
    connect(&m_settings, &AppSettings::enabledChatGPTChanged, this, &OnboardingView::refresh);
    connect(&m_store, &UsageStore::usageChanged, this, &OnboardingView::refresh);
    connect(&m_access, &HomeAccess::homeChanged, this, &OnboardingView::refresh);
    // The card buttons were created without a title; this first call gives them one and sets the
    // page's size.
    refresh();
}

// The first obstacle decides the text: provider off, then no home folder, then no data yet. With
// data and a known plan "Pro" the line reads "Connected · Pro plan, from Claude Code"; without a
// plan it is "Connected, from Claude Code".
QString OnboardingView::detail(Provider provider) const {
    const QString source = sourceName(provider);
    if (!m_settings.isEnabled(provider))
        return QStringLiteral("Turn it on to track it.");
    if (m_access.home().isEmpty())
        return QStringLiteral("Allow access below to read %1's usage.").arg(source);
    const std::optional<ProviderUsage> usage = m_store.data(provider);
    if (!usage)
        return QStringLiteral("Waiting for %1's usage\u2026").arg(source);
    QString line = QStringLiteral("Connected");
    if (usage->plan)
        line += QStringLiteral(" \u00b7 %1 plan").arg(*usage->plan);
    return line + QStringLiteral(", from ") + source;
}

QString OnboardingView::accessTitle() const {
    return m_access.home().isEmpty() ? kAskTitle : kGrantedTitle;
}

// Goes through the store instead of writing the setting directly. Nothing is redrawn here, as
// refresh is connected to the settings' enabled signals.
void OnboardingView::toggle(Provider provider) {
    m_store.setProviderEnabled(provider, !m_settings.isEnabled(provider));
}

// The titles must be set before relayout, because it reads each button's size hint and
// "Disconnect" and "Turn on" differ in width.
void OnboardingView::refresh() {
    for (const Provider provider : allProviders()) {
        PushButton* button = m_cardButtons[size_t(provider)];
        const bool on = m_settings.isEnabled(provider);
        const QString title = on ? QStringLiteral("Disconnect") : QStringLiteral("Turn on");
        button->setTitle(title);
        button->setAccessibleDescription(name(provider));
        button->setRole(on ? RowButtonRole::normal : RowButtonRole::primary);
    }
    m_allowButton->setVisible(m_access.home().isEmpty());
    // At least one provider must be on before the page can be left this way; the Return key
    // respects the same state.
    m_continueButton->setEnabled(!m_settings.enabledProviders().isEmpty());
    relayout();
    update();
}

// Works from top to bottom with y as the running edge, so each block's position depends on the
// wrapped heights above it. The recorded frames are in the widget's own coordinates.
void OnboardingView::relayout() {
    const qreal width = kWidth;
    const qreal inner = width - 2 * kSide;
    const QFont small = Shapes::systemFont(12, QFont::Normal);
    qreal y = 48;

    // Header.
    m_headerTitleTop = y;
    y += Paragraph{kTitle, titleFont(), Qt::AlignHCenter}.height(inner) + 6;
    m_headerSubtitleTop = y;
    y += Paragraph{kSubtitle, Shapes::systemFont(13, QFont::Normal), Qt::AlignHCenter}.height(inner) + 20;

    // Cards.
    for (const Provider provider : allProviders()) {
        PushButton* button = m_cardButtons[size_t(provider)];
        const QSize buttonSize = button->sizeHint();
        // The card's side padding of 16 on both sides, a gap of 12 and the button are taken off: a
        // button 90 wide leaves inner - 134. A wider button title can therefore wrap the detail
        // text onto more lines.
        const qreal textWidth = inner - 2 * 16 - 12 - buttonSize.width();
        const qreal textHeight =
            cardName(provider).height(textWidth) + 3 + cardDetail(detail(provider)).height(textWidth);
        // The taller of text and button sets the card's height and the other is centred on it.
        // With text 35 and button 29 high the card is 14 + 35 + 14 = 63, the text starts 14 below
        // its top and the button 14 + 3 = 17 below.
        const qreal contentHeight = std::max(textHeight, qreal(buttonSize.height()));
        const QRectF card(kSide, y, inner, 14 + contentHeight + 14);
        m_cards[size_t(provider)] = card;
        m_cardTexts[size_t(provider)] =
            QRectF(card.left() + 16, card.top() + 14 + (contentHeight - textHeight) / 2, textWidth, textHeight);
        button->setGeometry(int(card.right() - 16 - buttonSize.width()),
                            int(std::lround(card.top() + 14 + (contentHeight - buttonSize.height()) / 2)),
                            buttonSize.width(), buttonSize.height());
        y = card.bottom() + 10;
    }
    // Takes back the gap added after the last card, so the access box starts 14 below that card
    // and not 24.
    y -= 10;

    // Access box.
    y += 14;
    const bool granted = !m_access.home().isEmpty();
    const qreal boxInner = inner - 2 * 12;
    qreal boxHeight = 12 + Paragraph{accessTitle(), Shapes::systemFont(12, QFont::DemiBold)}.height(boxInner) + 8;
    // At this point boxHeight covers the top padding, the title and the gap of 8, so the sum is
    // where the body text starts.
    m_accessTextTop = y + boxHeight;
    boxHeight += Paragraph{granted ? kGrantedBody : kAskBody, small}.height(boxInner);
    // Once access is granted the button is hidden and takes no room, so the box shrinks and the
    // footer moves up.
    if (!granted) {
        const QSize buttonSize = m_allowButton->sizeHint();
        m_allowButton->setGeometry(int(kSide + 12), int(y + boxHeight + 8), buttonSize.width(), buttonSize.height());
        boxHeight += 8 + buttonSize.height();
    }
    boxHeight += 12;
    m_accessBox = QRectF(kSide, y, inner, boxHeight);
    y += boxHeight;

    // Footer.
    y += 28;
    const QSize continueSize = m_continueButton->sizeHint();
    // The footer has side margins of 20, narrower than the page's 32, and a gap of 12 between text
    // and button.
    m_footerTextWidth = width - 2 * 20 - 12 - continueSize.width();
    const qreal footerTextHeight = Paragraph{kFooter, small}.height(m_footerTextWidth);
    m_footerTop = y;
    // Text and button share this row height and are each centred in it, so either may be the
    // taller one.
    m_footerHeight = std::max(footerTextHeight, qreal(continueSize.height()));
    m_continueButton->setGeometry(int(width - 20 - continueSize.width()),
                                  int(std::lround(y + (m_footerHeight - continueSize.height()) / 2)),
                                  continueSize.width(), continueSize.height());
    y += m_footerHeight + 20;

    // The height follows the content, so a longer detail text or a larger font changes the size of
    // the widget itself.
    setFixedSize(int(width), int(std::ceil(y)));
}

void OnboardingView::paintEvent(QPaintEvent*) {
    const Palette pal = Palette::fromPalette(palette());
    const QColor primary = palette().color(QPalette::WindowText);
    // Must match the inner width in relayout; otherwise the header would wrap differently from the
    // heights measured there.
    const qreal inner = kWidth - 2 * kSide;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = Shapes::deviceScale(painter);

    Paragraph{kTitle, titleFont(), Qt::AlignHCenter}.draw(painter, QPointF(kSide, m_headerTitleTop), inner, primary);
    Paragraph{kSubtitle, Shapes::systemFont(13, QFont::Normal), Qt::AlignHCenter}.draw(
        painter, QPointF(kSide, m_headerSubtitleTop), inner, pal.muted());

    for (const Provider provider : allProviders()) {
        const QRectF card = m_cards[size_t(provider)];
        const QRectF text = m_cardTexts[size_t(provider)];
        // A card that is on gets a fill and a thicker blue edge. Both edges are drawn inside the
        // frame, so switching does not move the layout.
        if (m_settings.isEnabled(provider)) {
            painter.fillPath(Shapes::roundedRect(card, kCardRadius, scale), pal.selectedCard());
            Shapes::strokeInside(painter, card, kCardRadius, 1.5, pal.blue());
        } else {
            Shapes::strokeInside(painter, card, kCardRadius, 1, pal.outline());
        }
        const Paragraph title = cardName(provider);
        title.draw(painter, text.topLeft(), text.width(), primary);
        // The detail starts below the title's measured height plus 3, the same gap that relayout
        // counted into the text height.
        cardDetail(detail(provider))
            .draw(painter, QPointF(text.left(), text.top() + title.height(text.width()) + 3), text.width(),
                  pal.muted());
    }

    const bool granted = !m_access.home().isEmpty();
    painter.fillPath(Shapes::roundedRect(m_accessBox, kCardRadius, scale), SettingsStyle::groupFill(pal.dark));
    const qreal boxInner = m_accessBox.width() - 2 * 12;
    Paragraph{accessTitle(), Shapes::systemFont(12, QFont::DemiBold)}.draw(
        painter, m_accessBox.topLeft() + QPointF(12, 12), boxInner, primary);
    Paragraph{granted ? kGrantedBody : kAskBody, Shapes::systemFont(12, QFont::Normal)}.draw(
        painter, QPointF(m_accessBox.left() + 12, m_accessTextTop), boxInner, pal.muted());

    const Paragraph footer{kFooter, Shapes::systemFont(12, QFont::Normal)};
    // Measured again because relayout stores only the row's height, which may be the button's.
    const qreal footerTextHeight = footer.height(m_footerTextWidth);
    footer.draw(painter, QPointF(20, m_footerTop + (m_footerHeight - footerTextHeight) / 2), m_footerTextWidth,
                pal.muted());
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Continue is the page's default button: Return presses it wherever the focus is.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key is accepted even while Continue is disabled, so Return then does nothing and
        // does not reach a parent widget.
        if (m_continueButton->isEnabled())
            m_continueButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::changeEvent(QEvent* event) {
    // Colours do not affect any frame, so a repaint is enough; a font change alters text heights
    // and size hints and needs the full refresh with its relayout.
    if (event->type() == QEvent::PaletteChange)
        update();
    else if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace lumenvane
