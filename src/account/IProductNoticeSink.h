#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

// Where product announcements are shown as desktop messages: the application's notification
// hub (app/NotificationHub), handed to the store where the application builds it. GUI thread
// only.
class IProductNoticeSink
{
public:
    virtual ~IProductNoticeSink() = default;
    // A product announcement as a desktop message; true only when one was shown.
    virtual bool notifyProduct(qint64 id, const QString &title, const QString &body) = 0;
    // `clicked` gets the announcement's id when the user clicks its message, for as long as
    // `receiver` lives.
    virtual void connectProductMessageClicked(QObject *receiver,
                                              std::function<void(qint64 id)> clicked) = 0;
};
