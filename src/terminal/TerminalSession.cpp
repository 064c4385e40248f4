/*
 * Keeps one terminal's state, screen and numbered output log in step with what its backend
 * reports. Each chunk of output is numbered and logged, then painted on the screen, and the
 * questions a program asks in it may be answered by a write back to the backend. Readers pass the
 * last number they have seen and get the newer text, as a JSON object or as finished JSON bytes. A
 * new run begins only from the Exited state and clears the log and the screen of the run before;
 * input that arrives while the shell is starting is held until it runs.
 */
#include "terminal/TerminalSession.h"

#include "core/JsonText.h"

#include "terminal/IPtyBackend.h"

#include <QJsonValue>

#include <algorithm>

// Only sets things up; the shell is launched by a later call to start. A null backend is accepted,
// and the session then stays in the Exited state.
TerminalSession::TerminalSession(const QString &id, const QString &workingDirectory,
                                 const QString &title, int cols, int rows, IPtyBackend *backend,
                                 QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_workingDirectory(workingDirectory)
    , m_title(title)
    , m_cols(std::clamp(cols, VtScreen::MinCols, VtScreen::MaxCols))
    , m_rows(std::clamp(rows, VtScreen::MinRows, VtScreen::MaxRows))
    , m_createdAt(QDateTime::currentDateTimeUtc())
    , m_backend(backend)
{
    m_lastOutputAt = m_createdAt;
    // A backend without a parent becomes a child and is deleted with the session; one that already
    // has a parent stays with that owner.
    if (m_backend && !m_backend->parent())
        m_backend->setParent(this);
    m_screen.setSize(m_cols, m_rows);
    bindPty();
}

TerminalSession::~TerminalSession()
{
    if (m_backend) {
        // A dying session reports nothing more to its listeners.
        disconnect(m_backend, nullptr, this, nullptr);
        m_backend->stop();
    }
}

void TerminalSession::bindPty()
{
    if (!m_backend)
        return;
    connect(m_backend, &IPtyBackend::starting, this, [this] { setState(Starting); });
    // The program name and m_conpty are stored before the state changes, because listeners of
    // stateChanged read them from the session.
    connect(m_backend, &IPtyBackend::started, this, [this](const QString &program) {
        m_program = program;
        m_conpty = m_backend->usingConPty();
        setState(Running);
        // Input typed during the start goes out here in one write, in the order it was typed, and
        // is cleared so that the next start cannot send it again.
        if (!m_pendingInput.isEmpty()) {
            m_backend->write(m_pendingInput);
            m_pendingInput.clear();
        }
        // The size may have changed since start was called, so the running shell is told the
        // current one.
        m_backend->resize(m_cols, m_rows);
    });
    // The message is painted on the screen but not logged: readers of the output find it in the
    // error field instead. Held input is dropped, as there is no shell to take it.
    connect(m_backend, &IPtyBackend::startFailed, this, [this](const QString &error) {
        m_errorText = error;
        m_exitCode = 1;
        m_pendingInput.clear();
        setState(Exited);
        feedOwnText(QStringLiteral("\r\n") + error + QStringLiteral("\r\n"));
        emit screenUpdated();
    });
    connect(m_backend, &IPtyBackend::output, this, [this](const QString &chunk) {
        // Must come first: front and back below may not be called on an empty string. It also
        // means that no logged chunk has empty text.
        if (chunk.isEmpty())
            return;
        // Numbers begin at 1, so a reader who asks after 0 gets the whole log. The flag marks a
        // chunk cut inside a character: U+1F600 is the pair D83D DE00, and a chunk that ends with
        // D83D holds only half of it.
        m_outputLog.append(OutputChunk{++m_lastSeq, chunk, QByteArray(),
                                       chunk.front().isLowSurrogate()
                                           || chunk.back().isHighSurrogate()});
        // With 400 chunks kept, the 401st pushes out number 1, and a reader asking after 0 then
        // starts at 2. Numbering simply goes on.
        while (m_outputLog.size() > MaxOutputChunks)
            m_outputLog.removeFirst();
        feedProgramOutput(chunk);
        m_lastOutputAt = QDateTime::currentDateTimeUtc();
        emit screenUpdated();
    });
    connect(m_backend, &IPtyBackend::exited, this, [this](int exitCode, const QString &error) {
        m_exitCode = exitCode;
        m_errorText = error;
        m_pendingInput.clear();
        setState(Exited);
    });
}

void TerminalSession::feedProgramOutput(const QString &text)
{
    m_screen.feed(text);
    // Taken even when no answer will follow, so that old questions do not stay on the screen's
    // list and get answered with a later chunk. A backend that answers for itself is left alone,
    // since the program would otherwise read two replies to one question.
    const QList<VtScreen::Query> queries = m_screen.takeQueries();
    if (queries.isEmpty() || !m_backend || m_state == Exited || m_backend->answersQueries())
        return;
    // One write for the chunk's answers, in the order they were asked.
    QByteArray answers;
    for (const VtScreen::Query &query : queries)
        answers += answerFor(query);
    m_backend->write(answers);
}

void TerminalSession::feedOwnText(const QString &text)
{
    m_screen.feed(text);
    // The questions are taken off and dropped, or the next program output would answer them.
    m_screen.takeQueries();
}

QByteArray TerminalSession::answerFor(const VtScreen::Query &query)
{
    switch (query.kind) {
    case VtScreen::Query::PrimaryAttributes:
        return QByteArrayLiteral("\x1b[?62;22c");
    case VtScreen::Query::SecondaryAttributes:
        return QByteArrayLiteral("\x1b[>1;10;0c");
    case VtScreen::Query::Status:
        return QByteArrayLiteral("\x1b[0n");
    case VtScreen::Query::CursorPosition:
        // A cursor at row 5, column 10 is reported as ESC [5;10R.
        return "\x1b[" + QByteArray::number(query.row) + ';' + QByteArray::number(query.col) + 'R';
    }
    return QByteArray();
}

void TerminalSession::setState(State state)
{
    // An unchanged state emits nothing. That lets stop set Exited itself even when the backend has
    // already reported the exit.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

// Does not enter Starting by itself: that happens when the backend emits starting.
void TerminalSession::start()
{
    if (m_state != Exited)
        return;
    m_errorText.clear();
    m_exitCode = 0;
    m_pendingInput.clear();
    // The log and its counter are reset together. The log then stays in rising order, which the
    // binary search in outputJsonSince depends on.
    m_outputLog.clear();
    m_lastSeq = 0;
    m_screen.reset();
    m_screen.setSize(m_cols, m_rows);
    emit screenUpdated();
    if (m_backend)
        m_backend->start(m_workingDirectory, m_cols, m_rows);
}

void TerminalSession::restart()
{
    if (m_state == Starting)
        return;
    // start goes ahead only if the state is Exited by then, so a restart of a running shell relies
    // on the backend reporting its exit before stop returns.
    if (m_state == Running && m_backend)
        m_backend->stop();
    start();
}

void TerminalSession::stop()
{
    m_pendingInput.clear();
    if ((m_state == Starting || m_state == Running) && m_backend)
        m_backend->stop();
    // Set here as well, so that the session counts as ended without waiting for the backend's
    // report.
    setState(Exited);
}

void TerminalSession::resize(int cols, int rows)
{
    // The shell is told the size the screen holds, or its output would be drawn for lines
    // the screen does not have.
    cols = std::clamp(cols, VtScreen::MinCols, VtScreen::MaxCols);
    rows = std::clamp(rows, VtScreen::MinRows, VtScreen::MaxRows);
    // Compared after clamping, so a request beyond the limits that ends at the current size causes
    // no repaint and no call to the backend.
    if (cols == m_cols && rows == m_rows)
        return;
    m_cols = cols;
    m_rows = rows;
    m_screen.setSize(m_cols, m_rows);
    if ((m_state == Starting || m_state == Running) && m_backend)
        m_backend->resize(m_cols, m_rows);
    emit screenUpdated();
}

// Rebuilds the typed line from the keys, to report it as a command on Enter. The keys l, x,
// backspace, s and Enter give "ls". Only printable ASCII is collected, so the bytes of other
// characters are left out.
void TerminalSession::trackInput(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x08 || byte == 0x7F) {
            if (!m_inputLine.isEmpty())
                m_inputLine.chop(1);
        } else if (byte == 0x0A || byte == 0x0D) {
            const QString line = m_inputLine.trimmed();
            m_inputLine.clear();
            if (!line.isEmpty()) {
                m_lastCommand = line.left(200);
                emit commandSubmitted(m_lastCommand);
            }
        } else if (byte >= 0x20 && byte <= 0x7E) {
            m_inputLine.append(QLatin1Char(c));
            // Bounds the memory for input that never has a line end: the 401st character cuts the
            // line to its last 200.
            if (m_inputLine.size() > 400)
                m_inputLine = m_inputLine.right(200);
        }
    }
}

bool TerminalSession::write(const QByteArray &bytes, QString *error)
{
    if (bytes.isEmpty())
        return true;
    trackInput(bytes);
    switch (m_state) {
    // True means accepted, not delivered: the bytes wait for the started report and are dropped if
    // the start fails or the session is stopped first.
    case Starting:
        m_pendingInput.append(bytes);
        return true;
    case Running:
        if (!m_conpty) {
            // A pipe shell does not echo: show what was typed at once.
            feedOwnText(QString::fromUtf8(bytes));
            emit screenUpdated();
        }
        return m_backend ? m_backend->write(bytes, error) : false;
    case Exited:
        break;
    }
    if (error)
        *error = tr("Terminal is not running.");
    return false;
}

void TerminalSession::setTitle(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || trimmed == m_title)
        return;
    m_title = trimmed;
    emit titleChanged();
}

QString TerminalSession::snapshotText() const
{
    return m_screen.snapshotText();
}

QString TerminalSession::previewLine() const
{
    return m_screen.lastNonEmptyLine();
}

namespace {

// No error is written as JSON null, not as an empty string.
QJsonValue errorValue(const QString &error)
{
    return error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error);
}

} // namespace

// With chunks 5 to 8 in the log and after at 6, the text is that of 7 and 8 and seq is 8. With
// nothing newer, seq repeats after, so a reader can always pass it back in the next call. It is
// stored as qint64 because QJsonValue has no unsigned 64-bit integer.
QJsonObject TerminalSession::outputSince(quint64 after) const
{
    QString text;
    quint64 seq = after;
    for (const OutputChunk &chunk : m_outputLog) {
        if (chunk.seq > after) {
            text += chunk.text;
            seq = chunk.seq;
        }
    }
    return QJsonObject{
        {QStringLiteral("id"), m_id},
        {QStringLiteral("text"), text},
        {QStringLiteral("seq"), qint64(seq)},
        {QStringLiteral("state"), stateToString(m_state)},
        {QStringLiteral("exit_code"), m_exitCode},
        {QStringLiteral("error"), errorValue(m_errorText)},
        {QStringLiteral("conpty"), m_conpty},
    };
}

QByteArray TerminalSession::outputJsonSince(quint64 after) const
{
    // The log is in sequence order: the chunks past `after` are one run at its end.
    const auto first = std::upper_bound(
        m_outputLog.cbegin(), m_outputLog.cend(), after,
        [](quint64 value, const OutputChunk &chunk) { return value < chunk.seq; });
    qsizetype textSize = 0;
    // A surrogate pair split between two chunks is one character of the joined text: the
    // chunks' own escapes are joined only where no chunk could be half of one.
    bool splitPair = false;
    for (auto it = first; it != m_outputLog.cend(); ++it) {
        textSize += it->text.size();
        splitPair = splitPair || it->halfPairAtEdge;
    }
    const quint64 seq = first == m_outputLog.cend() ? after : m_outputLog.constLast().seq;

    // Keys in the order a QJsonObject keeps them.
    QByteArray out;
    // An estimate that saves reallocations, with an eighth of the text allowed for escapes: 8000
    // characters reserve 9000 bytes for the text. A longer result just grows the array.
    out.reserve(160 + m_id.size() + m_errorText.size() * 2 + textSize + textSize / 8);
    // A key added to outputSince has to be added here too, at its alphabetical place, or the two
    // forms stop being equal.
    JsonText::appendLiteral(out, "{\"conpty\":");
    JsonText::appendBool(out, m_conpty);
    JsonText::appendLiteral(out, ",\"error\":");
    JsonText::appendValue(out, errorValue(m_errorText));
    JsonText::appendLiteral(out, ",\"exit_code\":");
    JsonText::appendInteger(out, m_exitCode);
    JsonText::appendLiteral(out, ",\"id\":");
    JsonText::appendString(out, m_id);
    JsonText::appendLiteral(out, ",\"seq\":");
    JsonText::appendValue(out, QJsonValue(qint64(seq)));
    JsonText::appendLiteral(out, ",\"state\":");
    JsonText::appendString(out, stateToString(m_state));
    JsonText::appendLiteral(out, ",\"text\":");
    if (splitPair) {
        JsonText::StringPieces text(out);
        for (auto it = first; it != m_outputLog.cend(); ++it)
            text.append(it->text);
        text.finish();
    } else {
        // Each chunk is escaped once, the first time it is read; an idle poll and a full
        // read then only copy bytes.
        JsonText::appendLiteral(out, "\"");
        for (auto it = first; it != m_outputLog.cend(); ++it) {
            // An empty cache can only mean "not escaped yet", because logged text is never empty.
            // The field is mutable, so this const method can fill it.
            if (it->escaped.isEmpty())
                JsonText::appendEscaped(it->escaped, it->text);
            JsonText::appendRaw(out, it->escaped.constData(), it->escaped.size());
        }
        JsonText::appendLiteral(out, "\"");
    }
    JsonText::appendLiteral(out, "}");
    return out;
}

QJsonObject TerminalSession::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), m_id},
        {QStringLiteral("title"), m_title},
        {QStringLiteral("cwd"), m_workingDirectory},
        {QStringLiteral("program"), m_program},
        {QStringLiteral("state"), stateToString(m_state)},
        {QStringLiteral("exit_code"), m_exitCode},
        {QStringLiteral("error"), errorValue(m_errorText)},
        {QStringLiteral("conpty"), m_conpty},
        {QStringLiteral("cols"), m_cols},
        {QStringLiteral("rows"), m_rows},
        {QStringLiteral("created_at"), m_createdAt.toString(Qt::ISODateWithMs)},
    };
}

// These words are part of the JSON that readers get; RemotePtyIo::poll looks for "exited" in a
// host's reply.
QString TerminalSession::stateToString(State state)
{
    switch (state) {
    case Starting:
        return QStringLiteral("starting");
    case Running:
        return QStringLiteral("running");
    case Exited:
        break;
    }
    return QStringLiteral("exited");
}
