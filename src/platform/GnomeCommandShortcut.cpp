/*
 * Tells the application which key combination GNOME runs its toggle command with; it reads the
 * user's custom keybindings and never writes them. A pass starts in reread, which asks the
 * gsettings tool for the list of keybinding paths. readPaths then inspects these one child process
 * at a time, and finishRead publishes the result through binding() and bindingChanged. Passes
 * never overlap: a request during one sets m_readAgain and leads to a further pass. The first grab
 * starts the reading, and while an id is registered, dconf's change signals for the media-keys
 * folder start it again.
 */
#include "platform/GnomeCommandShortcut.h"

#include "platform/dbus/ServiceTracker.h"

#include <QDBusMessage>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace lumenvane {

namespace {

const QString kDconfService = QStringLiteral("ca.desrt.dconf");
const QString kWriterPath = QStringLiteral("/ca/desrt/dconf/Writer/user");
const QString kWriterInterface = QStringLiteral("ca.desrt.dconf.Writer");
// The trailing slash matters to the prefix test in dconfNotify: without it, a sibling folder whose
// name merely begins with "media-keys" would match too.
const QString kMediaKeysPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/");
// Applies to each gsettings child, not to a whole pass: with three keybindings a pass runs four
// children, so it can take up to about 40 seconds if all of them hang.
constexpr int kGsettingsTimeoutMs = 10000;

// One quoted string of GVariant's text form starting at `at`; `at` ends past it.
std::optional<QString> quoted(const QString& text, qsizetype& at) {
    if (at >= text.size() || (text[at] != u'\'' && text[at] != u'"'))
        return std::nullopt;
    // The closing quote must be the same character as the opening one, so "it's" in double quotes
    // keeps its apostrophe.
    const QChar quote = text[at++];
    QString value;
    while (at < text.size()) {
        const QChar c = text[at++];
        if (c == quote)
            return value;
        if (c != u'\\') {
            value += c;
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        // Taking the character after the backslash here keeps an escaped quote from ending the
        // string; apart from n and t, it stands for itself.
        const QChar escaped = text[at++];
        value += escaped == u'n' ? QChar(u'\n') : escaped == u't' ? QChar(u'\t') : escaped;
    }
    // The text ran out before the closing quote, so the partial value is discarded.
    return std::nullopt;
}

} // namespace

GnomeCommandShortcut::GnomeCommandShortcut(const QDBusConnection& bus, const QString& binary, QObject* parent)
    : QObject(parent), m_binary(binary), m_bus(bus), m_dconf(new ServiceTracker(bus, kDconfService, this)) {
    // Without a session bus there are no change signals, but grab can still start a read, since
    // gsettings runs as a child process.
    if (m_bus.isConnected()) {
        qRegisterMetaType<QDBusMessage>();
        // GNOME's settings write through the dconf service, which tells every change; subscribed from any
        // sender (naming one would make QtDBus ask the bus and wait), the slot checks it is dconf.
        m_bus.connect(QString(), kWriterPath, kWriterInterface, QStringLiteral("Notify"), this,
                      SLOT(dconfNotify(QDBusMessage)));
        m_dconf->lookUp();
    }
}

GnomeCommandShortcut::~GnomeCommandShortcut() = default;

GlobalShortcut::Id GnomeCommandShortcut::grab(Qt::Key key, Qt::KeyboardModifiers modifiers,
                                              std::function<void()> pressed) {
    // The keys are the user's to choose in GNOME's settings, and a press runs the command, not this.
    Q_UNUSED(key);
    Q_UNUSED(modifiers);
    Q_UNUSED(pressed);
    // The id only marks interest: binding() answers for known ids, and dconfNotify ignores changes
    // while none is registered.
    const Id id = m_nextId++;
    m_ids.insert(id);
    if (m_binding.state == ShortcutBinding::State::pending)
        reread();
    return id;
}

// Leaves GNOME's keybinding in place and lets a running pass finish.
void GnomeCommandShortcut::ungrab(Id id) {
    m_ids.remove(id);
}

// Every registered id gets the same answer, because there is one command and so one binding to
// report.
std::optional<ShortcutBinding> GnomeCommandShortcut::binding(Id id) const {
    if (!m_ids.contains(id))
        return std::nullopt;
    return m_binding;
}

void GnomeCommandShortcut::reread() {
    if (m_reading) {
        // However many requests arrive during a pass, they collapse into a single further one.
        m_readAgain = true;
        return;
    }
    m_reading = true;
    m_readAgain = false;
    // Only the candidate is cleared; m_binding keeps the previous answer until finishRead, so
    // callers see no gap while a pass runs.
    m_found.reset();
    gsettings({QStringLiteral("get"), QString::fromLatin1(kSchema), QStringLiteral("custom-keybindings")},
              [this](const std::optional<QString> printed) {
                  // A failed command or unreadable output counts as an empty list, so the pass
                  // still reaches finishRead and ends as unavailable instead of staying pending.
                  const std::optional<QStringList> paths = printed ? parseStringList(*printed) : std::nullopt;
                  readPaths(paths.value_or(QStringList()), 0);
              });
}

// Handles the path at `next` and calls itself from the completion callback with the following
// index, so the children run in sequence and finishRead is called once, after the last path.
void GnomeCommandShortcut::readPaths(const QStringList& paths, int next) {
    if (next >= paths.size())
        return finishRead();
    // Only paths of GNOME's own list, which gsettings takes as a schema's relocation.
    const QString& path = paths.at(next);
    if (!path.startsWith(u'/') || !path.endsWith(u'/') || path.contains(QLatin1String("//")))
        return readPaths(paths, next + 1);
    gsettings({QStringLiteral("list-recursively"), QString::fromLatin1(kBindingSchema) + u':' + path},
              [this, paths, next](const std::optional<QString> printed) {
                  QString command;
                  QString accelerator;
                  for (const QString& line : printed.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
                      // "<schema> <key> <value>"
                      const qsizetype afterSchema = line.indexOf(u' ');
                      // A line without any space leaves afterSchema at -1; this search then starts
                      // at 0, also finds nothing, and the line is skipped.
                      const qsizetype afterKey = line.indexOf(u' ', afterSchema + 1);
                      if (afterSchema < 0 || afterKey < 0)
                          continue;
                      const QString key = line.mid(afterSchema + 1, afterKey - afterSchema - 1);
                      // Takes everything after the second space, because the value, such as a
                      // command with arguments, may contain spaces itself.
                      const std::optional<QString> value = parseString(line.mid(afterKey + 1));
                      if (key == QLatin1String("command") && value)
                          command = *value;
                      else if (key == QLatin1String("binding") && value)
                          accelerator = *value;
                  }
                  // The first matching entry with a usable accelerator wins. One whose accelerator
                  // is empty or disabled leaves m_found unset, so a later entry can still supply
                  // the keys.
                  if (!m_found && runsToggle(command, m_binary))
                      m_found = parseAccelerator(accelerator);
                  readPaths(paths, next + 1);
              });
}

void GnomeCommandShortcut::finishRead() {
    // Must be cleared before the reread below, which would otherwise only set m_readAgain again
    // and start nothing.
    m_reading = false;
    const ShortcutBinding binding =
        m_found.value_or(ShortcutBinding{ShortcutBinding::State::unavailable, std::nullopt, {}});
    // Listeners hear only real differences; a pass that finds the same keys again is silent.
    if (binding != m_binding) {
        m_binding = binding;
        bindingChanged();
    }
    // Settings changed midway, so this pass may have mixed old and new values; another one
    // replaces its result.
    if (m_readAgain)
        reread();
}

// Runs gsettings without blocking and calls `done` once: with the trimmed output after a clean
// exit with code 0, otherwise with nullopt. Both handlers are connected before start so that an
// early failure is not missed.
void GnomeCommandShortcut::gsettings(const QStringList& arguments, std::function<void(std::optional<QString>)> done) {
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With the null device as input, the child sees end of file at once if it tries to read.
    process->setStandardInputFile(QProcess::nullDevice());
    // gsettings never waits on anything, but a child that hangs must not keep the row pending for good.
    QTimer::singleShot(kGsettingsTimeoutMs, process, [process] { process->kill(); });
    connect(process, &QProcess::finished, this, [process, done](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            return done(std::nullopt);
        // Trimming drops the final newline, which would make parseString reject the last value for
        // having text after its closing quote.
        done(QString::fromUtf8(process->readAllStandardOutput()).trimmed());
    });
    // A program that cannot be started never emits finished, so that case is completed here; a
    // killed or crashed child is left to the other handler, or `done` would run twice.
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // finished follows
        process->deleteLater();
        done(std::nullopt);
    });
    process->start(QStringLiteral("gsettings"), arguments);
}

void GnomeCommandShortcut::dconfNotify(const QDBusMessage& message) {
    // Notify(s prefix, as paths, s tag): the keys changed are the prefix joined with each path.
    const QList<QVariant> arguments = message.arguments();
    if (!m_dconf->isFrom(message) || arguments.isEmpty() || m_ids.isEmpty())
        return;
    const QString prefix = arguments.at(0).toString();
    // Tested both ways because dconf may report a prefix deeper than the media-keys folder, such
    // as a single keybinding's, or a shorter one such as "/org/gnome/" with the rest in the paths.
    // The shorter case may cause a needless read, but no relevant change is missed.
    if (prefix.startsWith(kMediaKeysPath) || kMediaKeysPath.startsWith(prefix))
        reread();
}

QString GnomeCommandShortcut::toggleCommand(const QString& binary) {
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%");
    // Whitelisting means anything unlisted, including spaces and non-ASCII letters, leads to
    // quoting: /opt/My App/run becomes "/opt/My App/run" --toggle.
    const bool quote = std::any_of(binary.cbegin(), binary.cend(), [](QChar c) { return !plain.contains(c); });
    if (!quote)
        return binary + QStringLiteral(" --toggle");
    QString escaped = binary;
    // Backslashes go first; done later, this step would double the ones added for the other
    // characters.
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'$', QStringLiteral("\\$"))
        .replace(u'`', QStringLiteral("\\`"));
    return u'"' + escaped + QStringLiteral("\" --toggle");
}

// Requires exactly two words, so extra arguments or a wrapper command do not match. The program
// may differ in folder: for /usr/bin/app, both "app --toggle" and "/opt/app --toggle" count.
bool GnomeCommandShortcut::runsToggle(const QString& command, const QString& binary) {
    const QStringList words = QProcess::splitCommand(command);
    if (words.size() != 2 || words.at(1) != QLatin1String("--toggle"))
        return false;
    const QString program = words.at(0);
    const QString name = binary.mid(binary.lastIndexOf(u'/') + 1);
    return program == binary || program.mid(program.lastIndexOf(u'/') + 1) == name;
}

std::optional<QString> GnomeCommandShortcut::parseString(const QString& printed) {
    qsizetype at = 0;
    const std::optional<QString> value = quoted(printed, at);
    // Text left over after the closing quote means the value was not a single string.
    if (!value || at != printed.size())
        return std::nullopt;
    return value;
}

std::optional<QStringList> GnomeCommandShortcut::parseStringList(const QString& printed) {
    QString text = printed.trimmed();
    // GVariant prints an empty string list with its type in front, "@as []", as there is no
    // element to infer it from.
    if (text.startsWith(QLatin1String("@as ")))
        text = text.mid(4).trimmed();
    if (!text.startsWith(u'[') || !text.endsWith(u']'))
        return std::nullopt;
    QStringList list;
    qsizetype at = 1;
    while (at < text.size() - 1) {
        while (at < text.size() && text[at] == u' ')
            ++at;
        // Indexing is in range here and after the item: the text ends in ']', which stops the
        // skipping of spaces, and an item whose quote is not closed before it has already been
        // rejected.
        if (text[at] == u']')
            break;
        const std::optional<QString> item = quoted(text, at);
        if (!item)
            return std::nullopt;
        list.append(*item);
        while (at < text.size() && text[at] == u' ')
            ++at;
        if (text[at] == u',')
            ++at;
        else if (text[at] != u']')
            return std::nullopt;
    }
    return list;
}

// Turns "<Super><Shift>a" into Meta and Shift with Key_A. An unknown modifier gives nullopt
// instead of being dropped, since the remaining keys would be a different shortcut.
std::optional<ShortcutBinding> GnomeCommandShortcut::parseAccelerator(const QString& accelerator) {
    Qt::KeyboardModifiers modifiers;
    QStringList names; // the modifiers as the row shows them, for a key Qt has no name for
    QString rest = accelerator.trimmed();
    while (rest.startsWith(u'<')) {
        const qsizetype end = rest.indexOf(u'>');
        if (end < 0)
            return std::nullopt;
        const QString name = rest.mid(1, end - 1).toLower();
        rest = rest.mid(end + 1);
        if (name == QLatin1String("control") || name == QLatin1String("primary") || name == QLatin1String("ctrl") ||
            name == QLatin1String("ctl")) {
            modifiers |= Qt::ControlModifier;
            names << QStringLiteral("Ctrl");
        } else if (name == QLatin1String("alt") || name == QLatin1String("mod1")) {
            modifiers |= Qt::AltModifier;
            names << QStringLiteral("Alt");
        } else if (name == QLatin1String("shift")) {
            modifiers |= Qt::ShiftModifier;
            names << QStringLiteral("Shift");
        } else if (name == QLatin1String("super") || name == QLatin1String("meta") || name == QLatin1String("mod4")) {
            modifiers |= Qt::MetaModifier;
            names << QStringLiteral("Super");
        } else {
            return std::nullopt;
        }
    }
    if (rest.isEmpty())
        return std::nullopt; // "" or "disabled" after no modifier: nothing bound
    // GNOME's key names are X's keysym names.
    static const QHash<QString, Qt::Key> named{
        {QStringLiteral("space"), Qt::Key_Space},
        {QStringLiteral("return"), Qt::Key_Return},
        {QStringLiteral("escape"), Qt::Key_Escape},
        {QStringLiteral("tab"), Qt::Key_Tab},
        {QStringLiteral("backspace"), Qt::Key_Backspace},
        {QStringLiteral("delete"), Qt::Key_Delete},
        {QStringLiteral("insert"), Qt::Key_Insert},
        {QStringLiteral("home"), Qt::Key_Home},
        {QStringLiteral("end"), Qt::Key_End},
        {QStringLiteral("page_up"), Qt::Key_PageUp},
        {QStringLiteral("page_down"), Qt::Key_PageDown},
        {QStringLiteral("up"), Qt::Key_Up},
        {QStringLiteral("down"), Qt::Key_Down},
        {QStringLiteral("left"), Qt::Key_Left},
        {QStringLiteral("right"), Qt::Key_Right},
        {QStringLiteral("comma"), Qt::Key_Comma},
        {QStringLiteral("period"), Qt::Key_Period},
        {QStringLiteral("slash"), Qt::Key_Slash},
        {QStringLiteral("minus"), Qt::Key_Minus},
        {QStringLiteral("equal"), Qt::Key_Equal},
    };
    // Single letters are tested before function keys, so "f" is Key_F, while "f5" gives Key_F1 + 5
    // - 1, which is Key_F5. toInt yields 0 for non-numbers, so other words starting with f fall
    // through.
    const QString lower = rest.toLower();
    std::optional<Qt::Key> key;
    if (lower.size() == 1 && lower[0] >= u'a' && lower[0] <= u'z')
        key = Qt::Key(Qt::Key_A + (lower[0].unicode() - u'a'));
    else if (lower.size() == 1 && lower[0] >= u'0' && lower[0] <= u'9')
        key = Qt::Key(Qt::Key_0 + (lower[0].unicode() - u'0'));
    else if (lower.startsWith(u'f') && lower.mid(1).toInt() >= 1 && lower.mid(1).toInt() <= 24)
        key = Qt::Key(Qt::Key_F1 + lower.mid(1).toInt() - 1);
    else if (named.contains(lower))
        key = named.value(lower);
    if (key)
        return ShortcutBinding{ShortcutBinding::State::bound, QKeyCombination(modifiers, *key), {}};
    if (lower == QLatin1String("disabled") && names.isEmpty())
        return std::nullopt;
    // Still bound, but described in words: "<Super>XF86Launch1" becomes "Super+XF86Launch1", with
    // the key name in its original case.
    names << rest;
    return ShortcutBinding{ShortcutBinding::State::bound, std::nullopt, names.join(u'+')};
}

} // namespace lumenvane
