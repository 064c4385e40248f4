#pragma once

#include "ui/scm/DiffDocument.h"

#include <QWidget>

// The page of one diff in the editor area. It keeps the document it was last given; the
// view of the diff comes with the source-control views.
class DiffEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DiffEditorWidget(QWidget *parent = nullptr);

    void setDocument(const DiffDocument &doc);
    const DiffDocument &document() const { return m_document; }
    void retranslateUi();

signals:
    void acceptRequested(const QString &path);
    void rejectRequested(const QString &path);
    void openFileRequested(const QString &path);
    void stageRequested(const QString &path);
    void unstageRequested(const QString &path);
    void discardRequested(const QString &path);

private:
    DiffDocument m_document;
};
