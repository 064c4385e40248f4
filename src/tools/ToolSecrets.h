#pragma once

#include "settings/PrefRuntime.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <array>

// Whether an argument or data key names a secret: its lower-cased form contains
// "password", "secret", "token", "authorization" or "api_key", is "key", or ends with
// "_key" or "apikey".
bool isSensitiveToolKey(const QString &key);

// Tool output with likely secrets removed, by walking the JSON tree rather than its text:
// a non-empty string under a sensitive key (directly, or inside arrays held by that key)
// becomes "[redacted]"; every other string, at any depth, goes through
// PrefRuntime::redactSecrets on its own. Keys, numbers, booleans and structure never change.
// Returns the object unchanged while leak detection is off. `changed` (optional) tells
// whether any value was replaced.
QJsonObject redactToolData(const QJsonObject &object, bool *changed = nullptr);

// A file event's payload ("workspace.file_written", "workspace.file_staged") fit for the
// bus: redacted as tool output is. A "before" or "after" text that redaction changed is no
// longer the file's text, so it is marked truncated ("before_truncated", "after_truncated"):
// nothing may write it back or compare the file with it.
QJsonObject redactFileEventPayload(const QJsonObject &payload);

// The longest undecided end a stream redactor holds back: enough to hold a private key block
// whole, and more than any match needs to be decided but a secret's own value.
inline constexpr qsizetype kStreamRedactionContextChars = 8192;

// Redacts one stream of command output (terminal and shell events) as if it were whole,
// while leak detection is on. What could still be the start of a secret is held back until
// it is decided: it leaves with a later chunk, or from finish(). A secret longer than what
// is held back leaves as its label and "[redacted]", and the rest of its value is dropped
// as it arrives, as far as the whole text's match would reach. Each piece is looked at once
// where it decides nothing: a piece in which no secret can begin leaves as it is, and one
// that only goes on with a long undecided end is added to it unread; only a piece that may
// decide something is read with what is held. One object per stream; not shared between
// threads.
class StreamRedactor
{
public:
    // The text of `chunk` that may leave now (possibly empty).
    QString take(const QString &chunk);
    // What is still held back, redacted; the stream is over.
    QString finish();
    bool holding() const { return !m_pending.isEmpty(); }

private:
    // The end of what left already, as printed: what a match looks back on.
    std::array<QChar, 2> m_lastUnits{};
    qsizetype m_lastCount = 0;
    QString m_pending; // printed and not yet decided
    // The secret whose value is being dropped as it comes, past what could be held.
    PrefRuntime::SecretRun m_run = PrefRuntime::SecretRun::None;
    QString m_runTail; // the end of a key body dropped so far, where its END line may begin

    // Lets text.left(hold) leave, redacted, and holds the rest back.
    QString emitDecided(const QString &text, qsizetype hold);
    QString takeRead(QString text);
    void remember(QStringView printed);
    QString context() const;
    void endRun();
};
