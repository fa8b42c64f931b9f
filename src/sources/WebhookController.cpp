/*
 * Runs a local HTTP endpoint where clients post usage figures or clear those of a provider,
 * guarded by a token. The constructor asks the credential store for the token, and the port is
 * opened only once a token has been adopted, so start() may be called before the answer arrives.
 * Requests pass through route(), which checks origin, path, method and token before a body is
 * parsed and handed to the usage store. Server state changes return through onServerState(), where
 * a failure starts a retry with a growing delay.
 */
#include "sources/WebhookController.h"

#include "model/AppInfo.h"
#include "model/AppSettings.h"
#include "model/Text.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "sources/PayloadError.h"
#include "sources/UsagePayloadParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

#include <sys/random.h>

namespace lumenvane {

namespace {

Q_LOGGING_CATEGORY(lcWebhook, "lumenvane.webhook")

const QString kUsagePrefix = QStringLiteral("/v1/usage/");

HTTPResponse refusal(int status, const QString& error) {
    return HTTPResponse::json(status, QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("ok"), false}});
}

// Parameters after the first semicolon are ignored, so "application/json; charset=utf-8" is
// accepted. A missing header, or one holding nothing but semicolons, is not.
bool isJSONContentType(const HTTPRequest& request) {
    const auto header = request.headers.constFind(QStringLiteral("content-type"));
    if (header == request.headers.constEnd())
        return false;
    const QStringList pieces = header->split(u';', Qt::SkipEmptyParts);
    return !pieces.isEmpty() &&
           Text::trimmedSpacesAndTabs(pieces.first()).toLower() == QLatin1String("application/json");
}

// A JSON string literal, quotes included.
QString jsonString(const QString& text) {
    // The text is wrapped in an array because QJsonDocument takes only an array or object at the
    // top. Compact output has no padding, so dropping the first and last byte of ["pro"] leaves
    // "pro" with its quotes and escapes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A missing window is shown with the values of a default LimitWindow, and a missing reset time as
// an empty string, so both keys are present in the example either way.
QString exampleWindow(const std::optional<LimitWindow>& window) {
    const LimitWindow w = window.value_or(LimitWindow{});
    const QString resetsAt = w.resetsAt ? w.resetsAt->toUTC().toString(Qt::ISODate) : QString();
    return QStringLiteral("{\"remaining_percent\":") + QString::number(w.remaining) +
           QStringLiteral(",\"resets_at\":") + jsonString(resetsAt) + u'}';
}

QJsonArray rawValues(const QList<Provider>& providers) {
    QJsonArray out;
    for (Provider p : providers)
        out.append(rawValue(p));
    return out;
}

} // namespace

WebhookController::WebhookController(AppSettings& settings, UsageStore& store, Defaults& defaults,
                                     CredentialStore& credentials, const Clock& clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_store(store), m_defaults(defaults), m_credentials(credentials),
      m_clock(clock) {
    // Single shot, so each further attempt has to be earned by another failure reported to
    // onServerState().
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &WebhookController::listen);

    QPointer<WebhookController> self(this);
    m_server.setOnStateChange([self](const WebhookServer::State& state) {
        if (self)
            self->onServerState(state);
    });
    m_server.setHandler([self](const HTTPRequest& request) {
        if (!self)
            return HTTPResponse::json(503, QJsonObject{{QStringLiteral("ok"), false}});
        return self->route(request);
    });
    // A plain connect skips the value current now; repeats are dropped in onPortChanged.
    connect(&m_settings, &AppSettings::webhookPortChanged, this, &WebhookController::onPortChanged);
    // While the token waits on the keychain the status says why; the wait ends with the token or the
    // keychain's answer.
    connect(&m_credentials, &CredentialStore::waitingForKeychain, this, [this](CredentialStore::KeychainWait why) {
        // Once a token is in use, a keychain wait caused by a later write no longer holds up
        // listening and is not shown.
        if (!m_tokenLoaded)
            setKeychainWait(why);
    });
    connect(&m_credentials, &CredentialStore::keychainAnswered, this, [this] { setKeychainWait(std::nullopt); });

    // Comes last, so the signal connections above already exist when the credential store is first
    // asked.
    loadToken();
}

WebhookController::~WebhookController() {
    m_retry.stop();
    m_server.stop();
}

// --- Token ---------------------------------------------------------------------------------------

void WebhookController::loadToken() {
    QPointer<WebhookController> self(this);
    // The answer may come after this object is gone, hence the QPointer. It is settled in this
    // order: a token made meanwhile, the stored token, a copy left in the defaults, a new token.
    m_credentials.read(QString::fromLatin1(kTokenKey), [self](const CredentialResult& result) {
        if (!self)
            return;
        WebhookController& c = *self;
        const QString key = QString::fromLatin1(kTokenKey);
        const QString left = c.m_defaults.string(key).value_or(QString());
        if (c.m_tokenReplaced) {
            // A new token was made meanwhile and saved; anything older is stale.
            if (c.m_defaults.contains(key))
                c.m_defaults.remove(key);
            return;
        }
        if (result.ok() && !result.value.isEmpty()) {
            // The stored token wins; a copy left in the defaults must not stay there in clear.
            if (c.m_defaults.contains(key))
                c.m_defaults.remove(key);
            c.adoptToken(result.value);
            return;
        }
        // notFound is a definite answer that nothing is stored, so it counts as readable, as does
        // a successful read of an empty value. In both cases saving a new token overwrites nothing
        // of use.
        const bool readable = result.ok() || result.status == CredentialStatus::notFound;
        if (!readable)
            qCWarning(lcWebhook) << "Could not read the webhook token:" << result.message;
        if (!left.isEmpty()) {
            c.adoptToken(left);
            c.migrateFromDefaults(left);
            return;
        }
        if (c.m_defaults.contains(key))
            c.m_defaults.remove(key);
        c.adoptToken(makeToken());
        // When the store could not be read, it may still hold a token: keep this one for this run
        // rather than overwrite the one clients already use.
        if (readable)
            c.saveToken(c.m_token);
    });
}

// Makes the token current and releases a listen() that was held back for it. m_tokenLoaded must be
// set before listen() runs, or listen() would only note the wish again and return.
void WebhookController::adoptToken(const QString& token) {
    setToken(token);
    m_tokenLoaded = true;
    setKeychainWait(std::nullopt);
    if (m_listenWhenLoaded)
        listen();
}

void WebhookController::migrateFromDefaults(const QString& token) {
    QPointer<WebhookController> self(this);
    m_credentials.write(QString::fromLatin1(kTokenKey), token, [self, token](const CredentialResult& result) {
        if (!self)
            return;
        if (!result.ok()) {
            // Kept in the defaults until a later launch can move it: the only copy must not be lost.
            qCWarning(lcWebhook) << "Could not move the webhook token to the credential store:" << result.message;
            return;
        }
        const QString key = QString::fromLatin1(kTokenKey);
        // Removed only after the write succeeded, and only if the defaults still hold the very
        // token that was moved.
        if (self->m_defaults.string(key) == token)
            self->m_defaults.remove(key);
        // A token made while this write was under way must be the one that stays stored.
        if (self->m_token != token)
            self->saveToken(self->m_token);
    });
}

// A failed save is only logged; the token in memory stays valid for this run. The callback touches
// no member, so it needs no guard against a destroyed controller.
void WebhookController::saveToken(const QString& token) {
    m_credentials.write(QString::fromLatin1(kTokenKey), token, [](const CredentialResult& result) {
        if (!result.ok())
            qCWarning(lcWebhook) << "Could not save the webhook token:" << result.message;
    });
}

void WebhookController::regenerateToken() {
    // Set first, so that a read from loadToken() still under way drops its result instead of
    // bringing the old token back over the new one.
    m_tokenReplaced = true;
    const QString token = makeToken();
    saveToken(token);
    adoptToken(token);
}

void WebhookController::retryKeychain() {
    m_credentials.retry();
}

// The result is the prefix followed by two hex digits per random byte, so its length is fixed.
QString WebhookController::makeToken() {
    std::array<quint8, kTokenBytes> bytes{};
    qsizetype filled = 0;
    while (filled < kTokenBytes) {
        // getrandom may deliver fewer bytes than asked. If a first call gives 20, the next one
        // writes from offset 20 and asks for the rest.
        const ssize_t n = getrandom(bytes.data() + filled, size_t(kTokenBytes - filled), 0);
        if (n <= 0)
            break;
        filled += n;
    }
    if (filled < kTokenBytes) {
        // Every byte is drawn again here, including those already filled by getrandom.
        for (quint8& b : bytes)
            b = quint8(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(kTokenPrefix) +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), kTokenBytes).toHex());
}

bool WebhookController::constantTimeEquals(const QString& presented, const QString& expected) {
    const QByteArray a = presented.toUtf8();
    const QByteArray b = expected.toUtf8();
    // The empty check matters before the token is loaded: m_token is then empty too, and a request
    // without a token would otherwise match it.
    if (a.isEmpty() || a.size() != b.size())
        return false;
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not tell how many leading bytes were right. For example 'a' against 'b' adds 0x61
    // ^ 0x62 = 3, and no later byte can clear those bits.
    unsigned diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(quint8(a[i]) ^ quint8(b[i]));
    return diff == 0;
}

// A Bearer header takes precedence over x-lumenvane-token, even if its token is wrong. An
// Authorization header of another scheme is passed over. The 7 is the length of "bearer " with its
// space.
bool WebhookController::authorized(const HTTPRequest& request) const {
    QString presented = request.headers.value(QStringLiteral("x-lumenvane-token"));
    const auto authorization = request.headers.constFind(QStringLiteral("authorization"));
    if (authorization != request.headers.constEnd() &&
        authorization->left(7).compare(QLatin1String("bearer "), Qt::CaseInsensitive) == 0)
        presented = Text::trimmedSpacesAndTabs(authorization->mid(7));
    return constantTimeEquals(presented, m_token);
}

HTTPResponse WebhookController::unauthorized() {
    setLastError(QStringLiteral("Rejected a request with a missing or wrong token"));
    return refusal(401, QStringLiteral("Missing or wrong token. Send \"Authorization: Bearer <token>\"."));
}

// --- Routing -------------------------------------------------------------------------------------

HTTPResponse WebhookController::route(const HTTPRequest& request) {
    // Browsers always send Origin on cross-site requests; no browser page may drive the webhook.
    if (request.headers.contains(QStringLiteral("origin")))
        return refusal(403, QStringLiteral("Browser-origin requests are not supported"));

    // One trailing slash is dropped, so "/v1/usage/" is treated as "/v1/usage" and not as a clear
    // request with an empty name. A lone "/" is kept.
    QString path = request.path;
    if (path.size() >= 2 && path.endsWith(u'/'))
        path.chop(1);

    // Answered before the token check, so a client can test whether the app is running without
    // knowing the token. Other methods on these paths end in the 404 below.
    if (request.method == QLatin1String("GET") &&
        (path == QLatin1String("/health") || path == QLatin1String("/v1/health"))) {
        return HTTPResponse::json(200, QJsonObject{{QStringLiteral("app"), QStringLiteral("Lumenvane")},
                                                   {QStringLiteral("ok"), true},
                                                   {QStringLiteral("version"), AppInfo::version()}});
    }

    if (path == QLatin1String("/v1/usage") || path == QLatin1String("/usage")) {
        if (request.method != QLatin1String("POST"))
            return refusal(405, QStringLiteral("Use POST"));
        if (!authorized(request))
            return unauthorized();
        if (!isJSONContentType(request))
            return refusal(400, QStringLiteral("Use Content-Type: application/json"));
        return postUsage(request);
    }

    if (path.startsWith(kUsagePrefix)) {
        if (request.method != QLatin1String("DELETE"))
            return refusal(405, QStringLiteral("Use DELETE"));
        if (!authorized(request))
            return unauthorized();
        return clearUsage(path.mid(kUsagePrefix.size()));
    }

    return refusal(404, QStringLiteral("Not found. POST to /v1/usage."));
}

// The whole body is parsed before the store is touched, so a refused payload changes no usage. No
// default provider is passed, since the path names none.
HTTPResponse WebhookController::postUsage(const HTTPRequest& request) {
    const QDateTime now = m_clock.now();
    const UsagePayloadParser::Result parsed = UsagePayloadParser::parse(request.body, std::nullopt, now);
    if (parsed.error) {
        const QString message = parsed.error->errorDescription();
        setLastError(message);
        return refusal(400, message);
    }

    const IngestResult result = m_store.ingest(parsed.updates);
    QJsonObject body{{QStringLiteral("ok"), true}, {QStringLiteral("updated"), rawValues(result.applied)}};
    // Updates the store ignored do not make the request fail: the answer is still 200 and lists
    // them with a hint. The delivery time is recorded in that case too.
    if (!result.ignored.isEmpty()) {
        body.insert(QStringLiteral("ignored"), rawValues(result.ignored));
        body.insert(QStringLiteral("hint"), QStringLiteral("Turn these on in Lumenvane › Settings › Accounts."));
    }
    setLastDelivery(now);
    setLastError(std::nullopt);
    return HTTPResponse::json(200, body);
}

HTTPResponse WebhookController::clearUsage(const QString& rest) {
    const std::optional<Provider> provider = providerFromAlias(rest);
    if (!provider)
        return refusal(404, PayloadError::unknownProvider(rest).errorDescription());
    m_store.clear(*provider);
    return HTTPResponse::json(
        200, QJsonObject{{QStringLiteral("cleared"), rawValue(*provider)}, {QStringLiteral("ok"), true}});
}

// --- Listening -----------------------------------------------------------------------------------

void WebhookController::start() {
    m_retryDelay = kFirstRetryDelay;
    listen();
}

// Both flags are cleared before the server stops: a token arriving later then does not open the
// port, and a failure reported later does not schedule a retry.
void WebhookController::stop() {
    const bool wasPending = m_retry.isActive();
    m_retry.stop();
    m_listenWhenLoaded = false;
    m_wantListening = false;
    m_server.stop();
    if (wasPending)
        emit statusTextChanged();
}

// Also the slot of the retry timer, so it must leave m_retryDelay alone; resetting it here would
// keep the delay from growing. Callers wanting a fresh start reset it themselves.
void WebhookController::listen() {
    const bool wasPending = m_retry.isActive();
    m_retry.stop();
    if (wasPending)
        emit statusTextChanged();
    // Set even while the token is missing, because statusText() gives the keychain reason only
    // when listening is wanted.
    m_wantListening = true;
    if (!m_tokenLoaded) {
        m_listenWhenLoaded = true;
        return;
    }
    m_listenWhenLoaded = false;
    m_server.start(port());
}

void WebhookController::scheduleRetry() {
    if (m_retry.isActive())
        return;
    // The current delay is used and the doubled one kept for next time: d, 2d, 4d and so on up to
    // kMaxRetryDelay. m_retryScale stretches only the actual wait, not the stored value.
    const double delay = m_retryDelay;
    m_retryDelay = std::min(kMaxRetryDelay, delay * 2);
    m_retry.start(std::max(0, qRound(delay * m_retryScale)));
    // Emitted after the timer starts, since statusText() adds "retrying…" only while it is active.
    emit statusTextChanged();
}

void WebhookController::onServerState(const WebhookServer::State& state) {
    setState(state);
    // Success resets the delay, so a later failure begins again with the short wait.
    if (state.kind() == WebhookServer::State::Kind::listening)
        m_retryDelay = kFirstRetryDelay;
    else if (state.kind() == WebhookServer::State::Kind::failed && m_wantListening)
        scheduleRetry();
}

void WebhookController::onPortChanged(qint64 port) {
    if (m_lastPort == port)
        return;
    m_lastPort = port;
    emit endpointChanged();
    // Deferred to the event loop, so the restart runs after the handlers of this change have
    // returned. listen() reads the setting anew, so after two quick changes both calls use the
    // latest port.
    QTimer::singleShot(0, this, [this] {
        m_retryDelay = kFirstRetryDelay;
        listen();
    });
}

quint16 WebhookController::port() const {
    // Clamped before the narrowing cast, which would otherwise wrap: 70000 becomes 65535 here, not
    // 4464.
    return quint16(std::clamp<qint64>(m_settings.webhookPort(), 0, 65535));
}

// --- Published texts -----------------------------------------------------------------------------

QString WebhookController::statusText() const {
    switch (m_state.kind()) {
    case WebhookServer::State::Kind::listening:
        // This is the port the server reports, whereas endpoint() is built from the setting.
        return QStringLiteral("Listening on 127.0.0.1:") + QString::number(m_state.port());
    case WebhookServer::State::Kind::failed:
        return m_retry.isActive() ? m_state.message() + QStringLiteral(" · retrying…") : m_state.message();
    case WebhookServer::State::Kind::stopped:
        // While the token is awaited the server has not been started, so the keychain reason
        // belongs to the stopped state.
        if (m_keychainWait && m_wantListening) {
            switch (*m_keychainWait) {
            case CredentialStore::KeychainWait::answering:
                return QStringLiteral("Waiting for the keychain to answer (it may be asking for its password)");
            case CredentialStore::KeychainWait::stopped:
                return QStringLiteral("Waiting for the keychain to start");
            case CredentialStore::KeychainWait::locked:
                return QStringLiteral("Waiting for the keychain, which stayed locked");
            }
        }
        return QStringLiteral("Stopped");
    case WebhookServer::State::Kind::starting:
        return QStringLiteral("Starting…");
    }
    return QString();
}

QString WebhookController::endpoint() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + QStringLiteral("/v1/usage");
}

// The text contains the current token in clear. The JSON is joined by hand, which keeps provider
// first where QJsonObject would sort the keys, and sits in single quotes so the shell leaves its
// double quotes alone.
QString WebhookController::curlExample(Provider provider) const {
    const ProviderUsage sample = SampleData::usage(provider, m_clock.now());
    const QString json = QStringLiteral("{\"provider\":") + jsonString(rawValue(provider)) +
                         QStringLiteral(",\"plan\":") + jsonString(sample.plan.value_or(QString())) +
                         QStringLiteral(",\"five_hour\":") + exampleWindow(sample.fiveHour) +
                         QStringLiteral(",\"weekly\":") + exampleWindow(sample.weekly) + u'}';
    return QStringLiteral("curl -X POST ") + endpoint() + QStringLiteral(" \\\n") +
           QStringLiteral("  -H \"Authorization: Bearer ") + m_token + QStringLiteral("\" \\\n") +
           QStringLiteral("  -H \"Content-Type: application/json\" \\\n") + QStringLiteral("  -d '") + json + u'\'';
}

// --- Setters -------------------------------------------------------------------------------------

void WebhookController::setState(const WebhookServer::State& state) {
    m_state = state;
    emit stateChanged(state);
    emit statusTextChanged();
}

void WebhookController::setToken(const QString& token) {
    if (m_token == token)
        return;
    // Stored before the signal, so a slot that asks for curlExample() already gets the new token.
    m_token = token;
    emit tokenChanged(token);
}

void WebhookController::setLastDelivery(const std::optional<QDateTime>& lastDelivery) {
    m_lastDelivery = lastDelivery;
    // Emitted without comparing, so each accepted delivery is announced.
    emit lastDeliveryChanged(lastDelivery);
}

void WebhookController::setKeychainWait(std::optional<CredentialStore::KeychainWait> wait) {
    if (m_keychainWait == wait)
        return;
    m_keychainWait = wait;
    emit keychainWaitChanged();
    emit statusTextChanged();
}

void WebhookController::setLastError(const std::optional<QString>& lastError) {
    if (m_lastError == lastError)
        return;
    m_lastError = lastError;
    emit lastErrorChanged(lastError);
}

} // namespace lumenvane
