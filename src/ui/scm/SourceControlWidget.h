#pragma once

#include "ui/scm/DiffDocument.h"
#include "workspace/FileChangeRecord.h"

#include <QWidget>

class QLabel;

// The Source Control view. Not built yet: it says so and offers nothing.
class SourceControlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SourceControlWidget(QWidget *parent = nullptr);

    void addChange(const FileChangeRecord &record);
    void onDiffAccept(const QString &key);
    void onDiffReject(const QString &key);
    void onDiffStage(const QString &key);
    void onDiffUnstage(const QString &key);
    void onDiffDiscard(const QString &key);
    void focusPanel();
    QString branchLabel() const;
    void retranslateUi();

signals:
    void openFolderRequested();
    void openFileRequested(const QString &path);
    void openUrlRequested(const QString &url);
    void openDiffRequested(const DiffDocument &document);
    void badgeCountChanged(int count);
    void branchLabelChanged(const QString &label);
    void statusMessage(const QString &message);

private:
    QLabel *m_label = nullptr;
};
