/*
 * Plays the update service for tests: the setters decide what the state queries answer, while the
 * three commands only append a word to the call list and leave the state alone.
 */
#include "FakeUpdateService.h"

#include <QStringList>

FakeUpdateService::FakeUpdateService(QObject *parent)
    : UpdateService(nullptr, nullptr, parent)
{
}

void FakeUpdateService::setState(State state)
{
    if (state == m_state)
        return;
    // Stored before either signal, so a slot that asks state() sees the new one. updateReady
    // carries m_version as it is then, so set the version first.
    m_state = state;
    emit stateChanged(state);
    if (state == Ready)
        emit updateReady(m_version);
}

void FakeUpdateService::setAvailableVersion(const QString &version)
{
    m_version = version;
}

void FakeUpdateService::setRestartPossible(bool possible)
{
    m_restartPossible = possible;
}

UpdateService::State FakeUpdateService::state() const
{
    return m_state;
}

bool FakeUpdateService::canRestartToUpdate() const
{
    return m_state == Ready && m_restartPossible;
}

QString FakeUpdateService::availableVersion() const
{
    return m_version;
}

void FakeUpdateService::checkForUpdates(bool userInitiated)
{
    calls << (userInitiated ? QStringLiteral("check:user") : QStringLiteral("check:auto"));
}

void FakeUpdateService::downloadUpdate()
{
    calls << QStringLiteral("download");
}

void FakeUpdateService::restartToUpdate()
{
    calls << QStringLiteral("restart");
}
