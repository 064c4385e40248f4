/*
 * Keeps the loaded model list and last load error in memory, emits changed after either is set,
 * and leaves searching and filtering to ModelSelection.
 */
#include "model/ModelCatalog.h"

#include "model/ModelSelection.h"

ModelCatalog::ModelCatalog(QObject *parent)
    : QObject(parent)
{
}

ModelCatalog *ModelCatalog::instance()
{
    static ModelCatalog catalog;
    return &catalog;
}

void ModelCatalog::setModels(const QList<CatalogModel> &models)
{
    m_models = models;
    // Cleared before the signal, so connected slots see the new list without the old error.
    m_lastError.clear();
    emit changed();
}

void ModelCatalog::setLastError(const QString &text)
{
    m_lastError = text;
    emit changed();
}

CatalogModel ModelCatalog::find(const QString &id) const
{
    return ModelSelection::findModel(m_models, id);
}

QList<CatalogModel> ModelCatalog::enabledModels(const QStringList &enabledIds) const
{
    return ModelSelection::enabledModels(m_models, enabledIds);
}
