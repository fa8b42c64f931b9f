/*
 * Builds the whole pane once in the constructor, as one vertical layout from the icon down to the
 * links, and nothing in it is updated afterwards. The release notes button and the site and legal
 * rows pass their addresses to QDesktopServices, so pages open in whatever the desktop has set for
 * them. The accessors hand out widgets that the pane owns through Qt's parent chain.
 */
#include "ui/settings/panes/AboutPane.h"

#include "model/AppInfo.h"
#include "model/Links.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/panes/AppIconView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lumenvane {

namespace {

// The address is captured by value because the row runs the action on a later click, when the
// caller's QUrl is gone.
LinkRow* linkTo(const QString& label, const QUrl& url) {
    return new LinkRow(label, {}, [url] { QDesktopServices::openUrl(url); });
}

} // namespace

AboutPane::AboutPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 12, 32, 24);
    layout->setSpacing(6);

    m_icon = new AppIconView(96, this);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);

    layout->addSpacing(6);
    auto* name = new ToneLabel(QStringLiteral("Lumenvane"), 22, QFont::DemiBold, TextTone::primary, this);
    // Starts from the label's own font, so the size and weight given above survive and only the
    // letter spacing changes.
    QFont nameFont = name->font();
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    name->setFont(nameFont);
    layout->addWidget(name, 0, Qt::AlignHCenter);

    m_version =
        new ToneLabel(QStringLiteral("Version ") + AppInfo::version() + QStringLiteral(" (") + AppInfo::build() + u')',
                      13, QFont::Normal, TextTone::muted, this);
    layout->addWidget(m_version, 0, Qt::AlignHCenter);

    layout->addSpacing(4);
    auto* tagline = new ToneLabel(QStringLiteral("What’s left of your Claude and ChatGPT limits, in the tray."), 13,
                                  QFont::Normal, TextTone::primary, this);
    tagline->setAlignment(Qt::AlignHCenter);
    tagline->setWordWrap(true);
    // Lines of at most 340 px, centred between stretches, so that its height follows from that width.
    tagline->setFixedWidth(340);
    auto* taglineRow = new QHBoxLayout;
    taglineRow->addStretch(1);
    taglineRow->addWidget(tagline);
    taglineRow->addStretch(1);
    layout->addLayout(taglineRow);

    layout->addSpacing(12);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_releaseNotes = new PushButton(QStringLiteral("Release notes"), RowButtonRole::normal, this);
    connect(m_releaseNotes, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(Links::releaseNotes()); });
    buttons->addWidget(m_releaseNotes);
    layout->addLayout(buttons);
    // addLayout() takes no alignment, so it is set afterwards; without it the button's row would
    // span the pane's full width.
    layout->setAlignment(buttons, Qt::AlignHCenter);

    layout->addSpacing(20);
    auto* links = new SettingsGroup({}, {}, this);
    // The label is the host of the same URL the row opens, so the two can't differ. m_links keeps
    // the rows in the order they are shown.
    m_links << links->add(linkTo(Links::site().host(), Links::site()));
    m_links << links->add(linkTo(QStringLiteral("Acknowledgements"), Links::acknowledgements()));
    m_links << links->add(linkTo(QStringLiteral("Terms of use"), Links::terms()));
    m_links << links->add(linkTo(QStringLiteral("Privacy policy"), Links::privacy()));
    layout->addWidget(links);
    // Takes up the spare height, so the content stays together at the top.
    layout->addStretch(1);
}

} // namespace lumenvane
