#pragma once

#include "model/CatalogModel.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The cloud models last loaded from the server and the text of the last failed
// load. GUI thread only.
class ModelCatalog : public QObject
{
    Q_OBJECT
public:
    explicit ModelCatalog(QObject *parent = nullptr);

    // The process-wide catalog, created on first use.
    static ModelCatalog *instance();

    QList<CatalogModel> models() const { return m_models; }
    QString lastError() const { return m_lastError; }
    // A model with an empty id when the catalog lacks it.
    CatalogModel find(const QString &id) const;
    QList<CatalogModel> enabledModels(const QStringList &enabledIds) const;

    // A successful load: replaces the list and forgets the last error.
    void setModels(const QList<CatalogModel> &models);
    // A failed load: the previous list stays.
    void setLastError(const QString &text);

signals:
    void changed();

private:
    QList<CatalogModel> m_models;
    QString m_lastError;
};
