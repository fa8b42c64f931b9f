#include "ui/settings/HomeAccessDialogs.h"

#include "platform/PortalFolderChooser.h"
#include "ui/platform/TaskbarHints.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

namespace lumenvane {

namespace {

// Qt's file dialog keeps the folders it visited in QtProject.conf in the user's config folder, a file
// every Qt application shares, where the granted home would outlive "Delete all local data". While the
// chooser exists, the user-scope settings of this process go to a folder that is removed with it.
class ScratchUserSettings {
public:
    ScratchUserSettings() {
        if (!m_scratch.isValid())
            return;
        m_userPath = QFileInfo(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()).absolutePath();
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_scratch.path());
    }
    ~ScratchUserSettings() {
        if (m_userPath.isEmpty())
            return;
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_userPath);
    }
    ScratchUserSettings(const ScratchUserSettings&) = delete;
    ScratchUserSettings& operator=(const ScratchUserSettings&) = delete;

private:
    QTemporaryDir m_scratch;
    QString m_userPath;
};

} // namespace

HomeAccessDialogs::HomeAccessDialogs(QWidget* parent) : m_parent(parent) {}

HomeAccessDialogs::~HomeAccessDialogs() {
    delete m_portal; // closes a request still open
}

void HomeAccessDialogs::chooseFolder(const QString& start, const QString& prompt, const QString& message, Chosen done) {
    // Where the desktop offers its own chooser through the portal (GNOME, KDE), that one. It has no
    // place for the explanation, which the windows asking for access show beside their button.
    if (!m_usePortal) {
        done(chooseWithQt(start, prompt, message));
        return;
    }
    if (!m_portal)
        m_portal = new PortalFolderChooser(m_parent);
    QString parentWindow;
    if (m_parent && QGuiApplication::platformName() == QStringLiteral("xcb"))
        parentWindow = QStringLiteral("x11:") + QString::number(m_parent->window()->winId(), 16);
    // Nothing of the application is blocked while the portal's dialog is open; a second request
    // meanwhile is turned away by the chooser. The chooser belongs to these dialogs, so `this` is alive
    // whenever it calls back.
    m_portal->chooseFolder(parentWindow, QGuiApplication::applicationDisplayName(), prompt, start,
                           [this, start, prompt, message, done](const PortalFolderChooser::Result& portal) {
                               if (portal.outcome == PortalFolderChooser::Outcome::chosen)
                                   done(portal.folder);
                               else if (portal.outcome == PortalFolderChooser::Outcome::cancelled)
                                   done(std::nullopt);
                               else
                                   done(chooseWithQt(start, prompt, message));
                           });
}

std::optional<QString> HomeAccessDialogs::chooseWithQt(const QString& start, const QString& prompt,
                                                       const QString& message) {
    const ScratchUserSettings scratch; // outlives the dialog, which writes its history when destroyed
    QFileDialog dialog(m_parent, QGuiApplication::applicationDisplayName(), start);
    // Qt's own dialog, which has room for the explanation.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot); // no hidden folders
    dialog.setLabelText(QFileDialog::Accept, prompt);
    dialog.setWindowModality(Qt::ApplicationModal);
    TaskbarHints::applyOnShow(&dialog, [this] { return listed(); });
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(message, &dialog);
        label->setObjectName(QStringLiteral("message"));
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }

    // A tray application is usually in the background: bring the chooser to the front.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

void HomeAccessDialogs::showAlert(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), title, QMessageBox::Ok, m_parent);
    box.setInformativeText(text);
    box.setWindowModality(Qt::ApplicationModal);
    TaskbarHints::applyOnShow(&box, [this] { return listed(); });
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace lumenvane
