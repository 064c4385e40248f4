// The peer of bench_headless_start: a QCoreApplication that prints one JSON object and
// exits. Built twice, once linked to Qt Core alone and once to every Qt library vorlix links.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef BARE_ALL_LIBRARIES
#include <QApplication>
#include <QWidget>
#include <QDBusConnection>
#include <QNetworkRequest>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QtConcurrentMap>
#endif

#include <cstdio>

#ifdef BARE_ALL_LIBRARIES
namespace {

// One symbol of each library keeps it among the program's needed libraries (the linker
// drops a library nothing refers to), as vorlix needs them; never called.
[[maybe_unused]] void useEveryLibrary()
{
    QWidget widget;
    QSvgRenderer renderer;
    QNetworkRequest request;
    QDBusConnection::sessionBus();
    QtConcurrent::BlockSizeManager blocks(QThreadPool::globalInstance(), 1);
    blocks.blockSize();
    QGuiApplication::setDesktopFileName(QString());
}

} // namespace
#endif

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#ifdef BARE_ALL_LIBRARIES
    // Never true; the call keeps useEveryLibrary() and what it uses in the program.
    if (argc > 1 && argv[1][0] == '\x01')
        useEveryLibrary();
#endif
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}})
                                .toJson(QJsonDocument::Compact)
                            + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}
