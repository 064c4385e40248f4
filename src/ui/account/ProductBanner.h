#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// A strip showing one product announcement with Open and Dismiss.
class ProductBanner : public QWidget
{
    Q_OBJECT
public:
    explicit ProductBanner(QWidget *parent = nullptr);

    void setContent(qint64 id, const QString &title, const QString &body, bool hasAction);
    void retranslateUi();

signals:
    void actionClicked(qint64 id);
    void dismissed(qint64 id);

private:
    qint64 m_id = 0;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_dismiss = nullptr;
};
