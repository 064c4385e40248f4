#pragma once

#include <QSyntaxHighlighter>

class QTextDocument;

// Syntax colouring of code documents by language, in the current theme's colours.
class CodeSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    enum Language { None, Cpp, Python, JavaScript, Json, Markdown, Css, CMake };
    Q_ENUM(Language)

    // A child of `document`.
    explicit CodeSyntaxHighlighter(QTextDocument *document);

    // The language of a file by its lower-cased suffix; CMakeLists.txt is CMake.
    static Language languageFromPath(const QString &path);

    void setLanguage(Language language);
    Language language() const { return m_language; }

protected:
    void highlightBlock(const QString &text) override;

private:
    Language m_language = None;
};
