#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>

// A name on Linux is bytes, not text. Here a name's bytes that are not UTF-8 are held in a
// QString as lone low surrogates U+DC80..U+DCFF, one per byte, so every name goes through
// the program and back to the disk unchanged; valid UTF-8 reads as usual, and valid text
// never holds a lone surrogate. Such a byte is always 0x80 or above, so "/", "." and NUL
// keep their meaning in the text. People see each such byte as U+FFFD; on the wire the
// name's bytes travel in base64 beside that display text. Stateless; any thread.
namespace FileNameBytes {

// The name the bytes spell, with every byte that is not UTF-8 held as U+DC80 + (byte - 0x80).
QString decode(QByteArrayView bytes);
// The bytes of a name: UTF-8, and each held byte as itself. Any other lone surrogate (text
// that never came from a name) is written as U+FFFD.
QByteArray encode(QStringView name);
// Whether the name holds bytes that are not UTF-8 (any lone surrogate).
bool holdsRawBytes(QStringView name);
// The name as a person reads it: each held byte shown as U+FFFD.
QString display(QStringView name);
// The name as the window shows it, so that two names of one folder never look alike:
// display(), with every character that draws nothing or only a blank written as "\uXXXX"
// at the name's start and end (BOM, zero-width characters, no-break and other spaces,
// control characters), and those that draw nothing or spell another order anywhere
// (zero-width space, BOM, direction marks and overrides, soft hyphen, control characters,
// spaces other than the plain one). Joiners inside a name (U+200C, U+200D) shape Persian and
// emoji and stay. A name written so, or one that spells "\u" itself, has its own backslashes
// doubled. Only for showing: every action uses the name itself.
QString shown(QStringView name);
// A path shown with shown() applied to each of its "/"-separated parts.
QString shownPath(QStringView path);

// The member that carries a name's bytes in base64 beside its display text.
QString base64Key(const QString &key);
// Every string member, at any depth, that holds bytes that are not UTF-8 becomes its
// display text, with the name's bytes in base64 under base64Key(key) beside it; a list of
// strings holding such a name becomes the list of display texts, with the list of each
// string's bytes in base64 beside it. Other strings in arrays become their display text.
QJsonObject toTransport(const QJsonObject &object);
// For each of `keys` whose base64Key member is a string (or a list of strings): the member
// becomes the name (or names) those bytes spell, and the base64 member is removed; the same
// in the objects of any list member. False (and `badKey` set) when one is no valid base64.
bool fromTransport(QJsonObject *object, const QStringList &keys, QString *badKey = nullptr);
// The reverse of toTransport, at any depth: each base64Key member whose plain member holds
// exactly the display text of its bytes gives that member its name back and goes. Members
// that merely end in "_base64" (image data, say) are left as they are.
QJsonObject fromTransport(const QJsonObject &object);
// The name spelt by base64 text; false in `ok` when it is no valid base64.
QString fromBase64(const QString &text, bool *ok);

} // namespace FileNameBytes
