#include <QApplication>
#include <QMainWindow>

#include <cstring>

int main(int argc, char **argv)
{
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            headless = true;
    }
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    if (headless)
        return 0;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vorlix"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
