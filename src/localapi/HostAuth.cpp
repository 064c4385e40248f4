#include "localapi/HostAuth.h"

#include <QByteArray>
#include <QRandomGenerator>

QString HostAuth::generateToken()
{
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          kTokenBytes / int(sizeof(quint32)));
    return QString::fromLatin1(bytes.toHex());
}
