// The peer of bench_window_start's whole-process row: a bare QMainWindow holding a
// QPlainTextEdit, linked to the Qt libraries vorlix links, shown until it is killed.

#include <QApplication>
#include <QDBusConnection>
#include <QMainWindow>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QtConcurrentMap>

namespace {

// One symbol of each library keeps it among the program's needed libraries, as vorlix
// needs them; never called.
[[maybe_unused]] void useEveryLibrary()
{
    QSvgRenderer renderer;
    QNetworkRequest request;
    QDBusConnection::sessionBus();
    QtConcurrent::BlockSizeManager blocks(QThreadPool::globalInstance(), 1);
    blocks.blockSize();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && argv[1][0] == '\x01')
        useEveryLibrary();
    QMainWindow window;
    window.resize(1180, 760);
    window.setCentralWidget(new QPlainTextEdit(&window));
    window.show();
    return app.exec();
}
