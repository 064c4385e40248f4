// Writes the catalog text of the built-in tools as a C++ array, for the program to answer a
// one-shot status without building every tool's definition at each start. Run by the
// build; the tools are registered exactly as the program registers them.
#include "app/VorlixApp.h"
#include "tools/ToolRegistry.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>

namespace {

QByteArray arrayText(const QByteArray &catalog)
{
    QByteArray out = "// Written by vorlix_tool_catalog at build time.\n"
                     "static const char kBuiltinToolCatalog[] =\n";
    constexpr int kLine = 96;
    for (qsizetype start = 0; start < catalog.size(); start += kLine) {
        out += "    \"";
        for (const char c : catalog.mid(start, kLine)) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\' || c == '?') {
                // '?' too, so no trigraph or digraph can form.
                out += '\\';
                out += c;
            } else if (u >= 0x20 && u < 0x7f) {
                out += c;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", u);
                out += escaped;
            }
        }
        out += "\"\n";
    }
    if (catalog.isEmpty())
        out += "    \"\"\n";
    out += "    ;\n";
    return out;
}

// The catalog text with its tools in name order: the registry keeps them in hash order,
// which differs from run to run, and the build should write the same file each time.
QByteArray catalogByName(const ToolRegistry &registry)
{
    QStringList names;
    for (const QJsonValue &entry : registry.catalogJson())
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    names.sort();
    QByteArray text = "[";
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ',';
        registry.definition(names.at(i)).appendCatalogEntryText(text);
    }
    text += ']';
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorlix_tool_catalog <output file>\n");
        return 2;
    }
    const QByteArray outPath = argv[1];
    // Nothing of the build user's own settings or folders is read or written.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "vorlix_tool_catalog: no temporary folder\n");
        return 1;
    }
    const QByteArray base = QFile::encodeName(home.path());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray path = base + '/' + name;
        QDir().mkpath(QFile::decodeName(path));
        QFile::setPermissions(QFile::decodeName(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        qputenv(name, path);
    }
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setOrganizationDomain(VorlixApp::organizationDomainName());
    QApplication::setApplicationName(QStringLiteral("Vorlix"));

    int code = 0;
    {
        int appArgc = 1;
        VorlixApp app(appArgc, argv, VorlixApp::ToolRegistration::AtStart,
                      VorlixApp::Lifetime::OneCommand);
        const QByteArray text = arrayText(catalogByName(*app.toolRegistry()));
        // Work the start handed to the pool (a new install id) ends before its folder goes.
        QThreadPool::globalInstance()->waitForDone();
        // Rewritten only when it changed, so the program is not rebuilt for nothing.
        QFile existing(QFile::decodeName(outPath));
        if (!(existing.open(QIODevice::ReadOnly) && existing.readAll() == text)) {
            existing.close();
            // Whole or not at all: a half-written file would compile into the program.
            QSaveFile out(QFile::decodeName(outPath));
            if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()
                || !out.commit()) {
                std::fprintf(stderr, "vorlix_tool_catalog: cannot write %s\n",
                             outPath.constData());
                code = 1;
            }
        }
    }
    return code;
}
