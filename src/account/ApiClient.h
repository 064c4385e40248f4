#pragma once

#include <QObject>

class AppSettings;

// Client of the maker's cloud API. No route is called yet.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    explicit ApiClient(AppSettings *settings, QObject *parent = nullptr);

private:
    AppSettings *m_settings = nullptr;
};
