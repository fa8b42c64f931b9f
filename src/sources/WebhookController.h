#pragma once

#include "model/Usage.h"
#include "platform/CredentialStore.h"
#include "sources/HTTPRequest.h"
#include "sources/HTTPResponse.h"
#include "sources/WebhookServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace lumenvane {

class AppSettings;
class Clock;
class Defaults;
class UsageStore;

// The application side of the loopback webhook: owns the server, keeps the secret token, routes each
// request (health, posting usage, clearing a provider) into the usage store, and keeps the listener
// running across port changes and listening failures. Lives on the main thread.
//
// The token lives in the credential store only. Until it has been read there the controller does not
// listen, so no request is ever checked against a token that is not yet known; a keychain that keeps it
// waiting (asking for its password, stopped, locked) is waited for and never makes a new token.
class WebhookController : public QObject {
    Q_OBJECT
    Q_PROPERTY(lumenvane::WebhookServer::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
    Q_PROPERTY(std::optional<QDateTime> lastDelivery READ lastDelivery NOTIFY lastDeliveryChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY endpointChanged)
public:
    // Name of the token in the credential store, and the defaults key a token may be left under.
    static constexpr auto kTokenKey = "webhookToken";
    static constexpr auto kTokenPrefix = "lv_";
    static constexpr int kTokenBytes = 24;
    static constexpr double kFirstRetryDelay = 2.0;
    static constexpr double kMaxRetryDelay = 30.0;

    // Reads the token (moving one left in `defaults` into `credentials`), wires the server and
    // subscribes to the port; does not listen yet.
    WebhookController(AppSettings& settings, UsageStore& store, Defaults& defaults, CredentialStore& credentials,
                      const Clock& clock, QObject* parent = nullptr);
    ~WebhookController() override;

    // Resets the retry delay and listens on the configured port (once the token is known).
    void start();
    // Cancels a pending retry and stops the server.
    void stop();
    // Replaces the token with a new one at once and saves it in the credential store.
    void regenerateToken();
    // Asks the keychain again for the token it keeps (after its unlock prompt was cancelled).
    void retryKeychain();

    WebhookServer::State state() const { return m_state; }
    QString token() const { return m_token; }
    std::optional<QDateTime> lastDelivery() const { return m_lastDelivery; }
    std::optional<QString> lastError() const { return m_lastError; }
    QString statusText() const;
    QString endpoint() const;
    QString curlExample(Provider provider) const;

    // Whether the token has been read from the credential store (or made, when there was none).
    bool tokenLoaded() const { return m_tokenLoaded; }
    // Why the token still waits on the keychain, while it does.
    std::optional<CredentialStore::KeychainWait> keychainWait() const { return m_keychainWait; }
    // Whether a retry of listening is waiting.
    bool retryPending() const { return m_retry.isActive(); }
    // Seconds the next retry will wait.
    double retryDelay() const { return m_retryDelay; }
    // Real milliseconds per second of retry delay; 1000 unless a test speeds the retries up.
    void setRetryScale(double millisecondsPerSecond) { m_retryScale = millisecondsPerSecond; }
    // The pending retry; its interval is the scaled delay.
    const QTimer& retryTimer() const { return m_retry; }

    // What the server's handler answers for one request.
    HTTPResponse route(const HTTPRequest& request);

    // "lv_" followed by 48 lower-case hex digits of 24 secure random bytes.
    static QString makeToken();
    // Compares the UTF-8 bytes of both without stopping early; an empty `presented` never matches.
    static bool constantTimeEquals(const QString& presented, const QString& expected);

signals:
    void stateChanged(const lumenvane::WebhookServer::State& state);
    void tokenChanged(const QString& token);
    void lastDeliveryChanged(const std::optional<QDateTime>& lastDelivery);
    void lastErrorChanged(const std::optional<QString>& lastError);
    void statusTextChanged();
    void endpointChanged();
    void keychainWaitChanged();

private:
    void loadToken();
    void adoptToken(const QString& token);
    void migrateFromDefaults(const QString& token);
    void saveToken(const QString& token);
    void onServerState(const WebhookServer::State& state);
    void onPortChanged(qint64 port);
    void listen();
    void scheduleRetry();
    bool authorized(const HTTPRequest& request) const;
    HTTPResponse unauthorized();
    HTTPResponse postUsage(const HTTPRequest& request);
    HTTPResponse clearUsage(const QString& rest);
    quint16 port() const;

    void setState(const WebhookServer::State& state);
    void setToken(const QString& token);
    void setLastDelivery(const std::optional<QDateTime>& lastDelivery);
    void setLastError(const std::optional<QString>& lastError);
    void setKeychainWait(std::optional<CredentialStore::KeychainWait> wait);

    AppSettings& m_settings;
    UsageStore& m_store;
    Defaults& m_defaults;
    CredentialStore& m_credentials;
    const Clock& m_clock;
    WebhookServer m_server;

    WebhookServer::State m_state = WebhookServer::State::stopped();
    QString m_token;
    std::optional<QDateTime> m_lastDelivery;
    std::optional<QString> m_lastError;

    QTimer m_retry;
    double m_retryDelay = kFirstRetryDelay;
    double m_retryScale = 1000.0;
    // The last port value received from the settings; the value current at creation is not remembered.
    std::optional<qint64> m_lastPort;

    bool m_tokenLoaded = false;
    std::optional<CredentialStore::KeychainWait> m_keychainWait;
    // A listen() asked for before the token was known, carried out once it is.
    bool m_listenWhenLoaded = false;
    // Set by regenerateToken(): a read still under way must not bring back the old token.
    bool m_tokenReplaced = false;
    // Cleared by stop(): a failure the server reports after it must not bring listening back.
    bool m_wantListening = false;
};

} // namespace lumenvane
