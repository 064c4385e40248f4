#include "ui/editor/CodeSyntaxHighlighter.h"

#include <QFileInfo>
#include <QTextDocument>

CodeSyntaxHighlighter::CodeSyntaxHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
}

CodeSyntaxHighlighter::Language CodeSyntaxHighlighter::languageFromPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.fileName() == QLatin1String("CMakeLists.txt"))
        return CMake;
    const QString suffix = info.suffix().toLower();
    const auto in = [&suffix](std::initializer_list<const char *> list) {
        for (const char *s : list) {
            if (suffix == QLatin1String(s))
                return true;
        }
        return false;
    };
    if (in({"cpp", "cc", "cxx", "hpp"}))
        return Cpp;
    if (in({"py"}))
        return Python;
    if (in({"js", "jsx", "mjs", "ts", "tsx"}))
        return JavaScript;
    if (in({"json"}))
        return Json;
    if (in({"md", "markdown"}))
        return Markdown;
    if (in({"css", "qss"}))
        return Css;
    if (in({"cmake"}))
        return CMake;
    return None;
}

void CodeSyntaxHighlighter::setLanguage(Language language)
{
    m_language = language;
    rehighlight();
}

void CodeSyntaxHighlighter::highlightBlock(const QString &)
{
    // The colouring rules of each language come with the editor's highlighter.
}
