#pragma once

#include "terminal/VtScreen.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class IPtyBackend;

// One terminal: its shell's backend, the screen its output paints, and a sequenced log of
// recent output that readers page through. GUI thread only.
class TerminalSession : public QObject
{
    Q_OBJECT
public:
    enum State { Starting = 0, Running = 1, Exited = 2 };
    Q_ENUM(State)

    struct OutputChunk
    {
        quint64 seq = 0;
        QString text;
        // The text as a JSON string's inside, made the first time a reader pages through it.
        mutable QByteArray escaped;
        // The text begins with the second half of a surrogate pair or ends with a first half.
        bool halfPairAtEdge = false;
    };

    static constexpr int MaxOutputChunks = 400;

    TerminalSession(const QString &id, const QString &workingDirectory, const QString &title,
                    int cols, int rows, IPtyBackend *backend, QObject *parent = nullptr);
    ~TerminalSession() override;

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString workingDirectory() const { return m_workingDirectory; }
    QString program() const { return m_program; }
    QString lastCommand() const { return m_lastCommand; }
    QString errorText() const { return m_errorText; }
    State state() const { return m_state; }
    int exitCode() const { return m_exitCode; }
    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    bool conpty() const { return m_conpty; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime lastOutputAt() const { return m_lastOutputAt; }
    const VtScreen &screen() const { return m_screen; }
    // For the terminal view, which sizes, resets and feeds the screen it shows.
    VtScreen &screen() { return m_screen; }
    IPtyBackend *backend() const { return m_backend; }

    void start();
    void restart();
    void stop();
    void resize(int cols, int rows);
    bool write(const QByteArray &bytes, QString *error = nullptr);
    void setTitle(const QString &title);

    QString snapshotText() const;
    QString previewLine() const;
    QJsonObject outputSince(quint64 after) const;
    // The compact JSON text of outputSince(after), byte for byte, written from the log's
    // chunks without joining them first.
    QByteArray outputJsonSince(quint64 after) const;
    QJsonObject toJson() const;

    static QString stateToString(State state);
    // What this terminal answers a program's question: a VT220-class terminal with colour,
    // "ready", and the cursor's place.
    static QByteArray answerFor(const VtScreen::Query &query);

signals:
    void screenUpdated();
    void stateChanged();
    void titleChanged();
    void commandSubmitted(const QString &command);

private:
    void bindPty();
    void setState(State state);
    void trackInput(const QByteArray &bytes);
    // Feeds what the program wrote and sends the answers to its questions back to it.
    void feedProgramOutput(const QString &text);
    // Feeds text that is not the program's (an echo, a start failure): questions in it are
    // nobody's.
    void feedOwnText(const QString &text);

    QString m_id;
    QString m_workingDirectory;
    QString m_title;
    QString m_program;
    QString m_lastCommand;
    QString m_inputLine;
    QString m_errorText;
    State m_state = Exited;
    int m_exitCode = 0;
    int m_cols = 80;
    int m_rows = 24;
    bool m_conpty = false;
    QDateTime m_createdAt;
    QDateTime m_lastOutputAt;
    QByteArray m_pendingInput;
    VtScreen m_screen;
    IPtyBackend *m_backend = nullptr;
    QList<OutputChunk> m_outputLog;
    quint64 m_lastSeq = 0;
};
