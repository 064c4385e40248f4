/*
 * Turns buffered bytes into JSON objects, one per call of next(). Each pass of the loop drops
 * leading line breaks, then looks at the first bytes: a content-length header selects the framed
 * path, anything else is read as one line. NeedMore keeps the incomplete frame or line in the
 * buffer, so the caller feeds more bytes and calls again. A bad framed body ends the call with
 * Failure, while a bad line is dropped and the loop goes on.
 */
#include "mcp/McpMessageReader.h"

#include "mcp/McpTexts.h"

#include <QJsonDocument>
#include <QList>

namespace {

// Must stay in lower case: both comparisons lower the input first, so the header matches in any
// spelling of case.
const QByteArray kLengthPrefix = QByteArrayLiteral("content-length:");

bool startsWithLengthHeader(const QByteArray &buffer)
{
    return buffer.size() >= kLengthPrefix.size()
        && buffer.left(kLengthPrefix.size()).toLower() == kLengthPrefix;
}

} // namespace

McpMessageReader::Result McpMessageReader::next(QJsonObject *out, QString *error)
{
    for (;;) {
        // Blank lines between messages carry nothing; dropping them first keeps a stray
        // CR LF from looking like the end of a header block.
        qsizetype skip = 0;
        while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n'))
            ++skip;
        if (skip > 0)
            m_buffer.remove(0, skip);
        if (m_buffer.isEmpty())
            return Result::NeedMore;

        if (startsWithLengthHeader(m_buffer)) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return Result::NeedMore;
            qsizetype length = 0;
            // Other header lines are passed over, and a repeated length header overrides the
            // earlier one.
            for (const QByteArray &rawLine : m_buffer.left(end).split('\n')) {
                const QByteArray line = rawLine.trimmed();
                if (line.size() >= kLengthPrefix.size()
                    && line.left(kLengthPrefix.size()).toLower() == kLengthPrefix) {
                    bool ok = false;
                    const qlonglong value = line.mid(kLengthPrefix.size()).trimmed().toLongLong(&ok);
                    // A length that is negative or not a number counts as 0; the empty body then
                    // fails to parse and gives Failure.
                    length = ok && value > 0 ? value : 0;
                }
            }
            // Skips the four separator bytes: with "Content-Length: 20" the header ends at index
            // 18, the body starts at 22 and the buffer must hold 42 bytes.
            const qsizetype bodyStart = end + 4;
            if (m_buffer.size() - bodyStart < length)
                return Result::NeedMore;
            const QByteArray body = m_buffer.mid(bodyStart, length);
            // The frame leaves the buffer before it is parsed, so a bad body is reported once and
            // the next call starts behind it.
            m_buffer.remove(0, bodyStart + length);
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
                *out = doc.object();
                return Result::Message;
            }
            if (error)
                *error = McpTexts::invalidJson(parseError.error == QJsonParseError::NoError
                                                   ? QStringLiteral("not an object")
                                                   : parseError.errorString());
            return Result::Failure;
        }

        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline < 0)
            return Result::NeedMore;
        const QByteArray line = m_buffer.left(newline).trimmed();
        m_buffer.remove(0, newline + 1);
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
            *out = doc.object();
            return Result::Message;
        }
    }
}
